#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/program.h"
#include "core/result.h"
#include "shell/assets.h"

namespace lkl::shell {

// Where the page and its pictures live. Both are local custom schemes of the
// web view; nothing is ever served over the network.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view picture_scheme = "lkl";
inline constexpr std::string_view picture_origin = "lkl://localhost";

struct Identity {
    std::string product_name = "Larkspire Launcher";
    std::string version{launcher_version};
    std::string identifier = "dev.quillfen.lklauncher";
    std::string package_name{launcher_name};
    std::string description =
        "Larkspire launcher: account, game install and start for the lkc_1_21_1_nf client";
};

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
    std::string label = "main";
    std::string start_page = "index.html";
    std::string title = "Larkspire";
    int width = 1060;
    int height = 680;
    int min_width = 860;
    int min_height = 580;
    bool centred = true;
    // Off: a dropped file reaches the page as ordinary drag-and-drop events.
    bool file_drop_handling = false;
    // The page's surface colour, so nothing white flashes before it paints.
    Rgba background{25, 17, 19, 255};
};

// Everything the shell needs before it can open the window. Fixed at build
// time; built once and read-only afterwards.
struct AppContext {
    Identity identity;
    WindowConfig window;
    std::string content_security_policy;
    AssetTable page;
    // The window icon, or null when the build embedded none.
    const Asset* icon = nullptr;
};

std::string content_security_policy();

AppContext build_context(AssetTable page, AssetTable icons);

// Why the context could not be had.
struct ContextThreadFailed {};  // the 8 MiB thread could not be made
struct ContextBuildFailed {
    std::string reason;
};
using ContextFailure = std::variant<ContextThreadFailed, ContextBuildFailed>;

inline constexpr std::size_t context_thread_stack = std::size_t{8} * 1024 * 1024;

// Runs build_context on a thread of its own with an 8 MiB stack and waits for it.
Result<AppContext, ContextFailure> build_context_on_thread(AssetTable page, AssetTable icons);

}  // namespace lkl::shell
