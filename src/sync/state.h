#pragma once

// What the last completed synchronisation installed in a game directory, kept
// as <directory>/.zo-zazerede.json.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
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

// <directory>/.zo-zazerede.json read whole as the launcher's own record
// (core/own_file): a missing or unreadable file gives the empty State too, as
// does one past the records' bound, and a link, a FIFO or a second name there
// is removed and read as no state. Never fails, never waits, reports nothing.
State read_sync_state(const std::filesystem::path& directory);

// Which file a name held when it was read: the file is written anew through
// a temporary one, so a later write gives another inode, and one in place
// another length or change time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changed = 0;  // ns

    bool operator==(const FileStamp&) const = default;
};

// The state file as a sync reads it: its record, and the file's stamp when
// the file holds exactly the text pack_state_text gives for that record, so
// a sync that would write the same record need not read the file again.
struct StateFile {
    State state;
    std::optional<FileStamp> written_as;
};
StateFile read_sync_state_file(const std::filesystem::path& directory);

// Whether <directory>/.zo-zazerede.json is still the file of that stamp, the
// launcher's own (a regular file of one name, not a link). Only looks: what
// stands there is left as it is.
bool state_file_holds(const std::filesystem::path& directory, const FileStamp& stamp);

// The file's exact text is its json::dump_pretty form: two-space indent, one
// file per line, no final line break.
void to_json(nlohmann::ordered_json& out, const State& state);

// The same text written directly, without a JSON value per file: a pack may
// list many thousands of files.
std::string pack_state_text(const State& state);

// Writes the text to .zo-zazerede.json in the directory with
// write_file_atomic, so a reader sees the old state or the new one whole;
// "io" on failure. A sync that would write what the file already holds
// knows it from the file's stamp and writes nothing.
Result<void> write_sync_state(const std::filesystem::path& directory, const State& state);

}  // namespace lkl::sync
