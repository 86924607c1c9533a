#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/fake_backend.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/held_settings_writes.h"
#include "support/sandbox.h"

namespace lkl::update::testing {

namespace fs = std::filesystem;

// The two builds of the stand-in launcher.
inline const fs::path tiny_v1 = LKL_TINY_V1;
inline const fs::path tiny_v2 = LKL_TINY_V2;

std::string sha256_of(std::string_view bytes);
// Runs the program without arguments; what it printed, or "" when it could
// not run or failed.
std::string run_program(const fs::path& program);

// Every name under the folder with the bytes of its files ("<folder>" for
// folders), to show that nothing there changed.
std::map<std::string, std::string> folder_contents(const fs::path& folder);

// One file of an update as the backend lists it.
struct OfferedFile {
    std::string path;
    std::string bytes;
    // Where the backend serves it; empty means /v1/files/launcher/<path>.
    std::string url{};
};

// A launcher installed in a sandbox folder (a copy of tiny-v1 named
// zo-zazerede, mode 0755), a fake backend, a fake shell, and the update
// commands as the page calls them, with the state's program path pointed at
// that copy.
class UpdateWorld {
  public:
    UpdateWorld();

    fs::path folder() const { return sandbox.root() / "app"; }
    fs::path program() const { return folder() / "zo-zazerede"; }

    // Serves the files and lists them as the update for linux-x86_64.
    void offer(const std::string& version, const std::vector<OfferedFile>& files);
    static nlohmann::ordered_json entry(const OfferedFile& file);

    // Calls a command by name and waits for its one answer.
    app::Answer call(const std::string& name);

    // The payloads of the "progress" events so far.
    std::vector<nlohmann::json> progress_events() const;
    // Requests for files, that is paths under /v1/files/.
    std::vector<std::string> file_requests() const;

    test::Sandbox sandbox;
    test::FakeBackend backend;
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
    // Every write of settings.json, which a test may hold.
    test::HeldSettingsWrites settings_writes;
    std::shared_ptr<app::AppState> state;
};

class UpdateTest : public ::testing::Test {
  protected:
    UpdateWorld world;
};

}  // namespace lkl::update::testing
