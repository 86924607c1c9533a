#include "sync/state.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/atomic_file.h"
#include "core/json_write.h"
#include "core/own_file.h"

namespace lkl::sync {

namespace {

// A JSON string as the pretty writer gives it. Most texts need no escape and
// are copied as they are; any other goes through the writer itself, so the
// bytes are the same either way.
void append_string(std::string& out, std::string_view text) {
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (!plain) {
        out += json::dump_compact(nlohmann::ordered_json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

void read_json(json::Cursor& in, State& value) {
    json::read_object(in, "struct State", state_keys(value));
}

State parse_sync_state(std::string_view text) {
    auto parsed = json::parse<State>(text);
    if (!parsed.ok())
        return State{};
    return parsed.release_value();
}

State read_sync_state(const std::filesystem::path& directory) {
    auto text = read_own_file_or_clear(directory / state_file_name);
    if (!text.ok() || !*text)
        return State{};
    return parse_sync_state(**text);
}

namespace {

FileStamp stamp_of(const struct stat& info) {
    return FileStamp{
        .device = info.st_dev,
        .inode = info.st_ino,
        .size = info.st_size,
        .changed = std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec,
    };
}

}  // namespace

StateFile read_sync_state_file(const std::filesystem::path& directory) {
    auto file = find_own_file_or_clear(directory / state_file_name);
    if (!file.ok() || !*file)
        return {};
    auto text = read_bounded((*file)->fd.get(), own_record_limit);
    if (!text.ok())
        return {};
    StateFile read{.state = parse_sync_state(*text), .written_as = std::nullopt};
    if (pack_state_text(read.state) == *text)
        read.written_as = stamp_of((*file)->info);
    return read;
}

bool state_file_holds(const std::filesystem::path& directory, const FileStamp& stamp) {
    // A look alone, not through a link: whatever else stands at the name is
    // not that file, and the write that follows replaces it.
    struct stat info {};
    return ::lstat((directory / state_file_name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_nlink == 1 && stamp_of(info) == stamp;
}

void to_json(nlohmann::ordered_json& out, const State& state) {
    out = json::write_object(state_keys(state));
}

std::string pack_state_text(const State& state) {
    // Written directly rather than through a JSON value: a pack may list many
    // thousands of files, and a value per file cost more than checking them.
    std::size_t size = 64 + state.neoforge.size() + state.manifest_version.size();
    for (const std::string& file : state.files)
        size += file.size() + 8;
    std::string out;
    out.reserve(size);
    out += "{\n  \"neoforge\": ";
    append_string(out, state.neoforge);
    out += ",\n  \"manifestVersion\": ";
    append_string(out, state.manifest_version);
    out += ",\n  \"files\": ";
    if (state.files.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < state.files.size(); ++i) {
            out += "    ";
            append_string(out, state.files[i]);
            out += i + 1 < state.files.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

Result<void> write_sync_state(const std::filesystem::path& directory, const State& state) {
    return write_file_atomic(directory / state_file_name, pack_state_text(state));
}

}  // namespace lkl::sync
