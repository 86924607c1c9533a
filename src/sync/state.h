#pragma once

// What the last completed synchronisation installed in a game directory, kept
// as <directory>/.zo-zazerede.json.

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/result.h"

namespace lkl::sync {

inline constexpr std::string_view state_file_name = ".zo-zazerede.json";

struct State {
    // The loader version recorded as installed; written back as it was read.
    std::string neoforge{};
    // The pack manifest version whose files were installed.
    std::string manifest_version{};
    // The manifest's relative paths, each once, in byte order.
    std::vector<std::string> files{};

    bool operator==(const State&) const = default;
};

template <class Self>
auto state_keys(Self& state) {
    return std::tuple{
        json::key("neoforge", state.neoforge, json::defaulted),
        json::key("manifestVersion", state.manifest_version, json::defaulted),
        json::key("files", state.files, json::defaulted),
    };
}

// Every key defaults, so {} reads; a key twice or a value of the wrong type
// fails the whole record.
void read_json(json::Cursor& in, State& value);

// The text read as a State; any failure gives the empty State, because a state
// file that cannot be trusted only means "nothing known to be installed".
State parse_sync_state(std::string_view text);

// <directory>/.zo-zazerede.json read whole; a missing or unreadable file gives
// the empty State too. Never fails and reports nothing.
State read_sync_state(const std::filesystem::path& directory);

// The file's exact text is its json::dump_pretty form: two-space indent, one
// file per line, no final line break.
void to_json(nlohmann::ordered_json& out, const State& state);

// The same text written directly, without a JSON value per file: a pack may
// list many thousands of files.
std::string pack_state_text(const State& state);

// Writes the text to .zo-zazerede.json in the directory with
// write_file_atomic, so a reader sees the old state or the new one whole,
// unless the file already holds exactly that text; "io" on failure.
Result<void> write_sync_state(const std::filesystem::path& directory, const State& state);

}  // namespace lkl::sync
