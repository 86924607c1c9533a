#pragma once

// One file that a list published by the backend names for download: a pack's
// file or a file of a launcher update. The engine's callers read such lists
// and hand their entries to the stages that fetch them, so the record sits
// here, below all of them, with its JSON keys beside its fields.

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json_read.h"

namespace lkl::download {

struct FileEntry {
    // '/'-separated, relative to the folder the list is for.
    std::string path;
    std::uint64_t size{};
    std::string sha256;
    // The backend's path of the file.
    std::string url;
    bool operator==(const FileEntry&) const = default;
};

template <class Self>
auto file_entry_keys(Self& value) {
    return std::tuple{json::key("path", value.path), json::key("size", value.size),
                      json::key("sha256", value.sha256), json::key("url", value.url)};
}

// Every key is required; a key twice or a value of the wrong type fails the
// record.
void read_json(json::Cursor& in, FileEntry& value);

}  // namespace lkl::download
