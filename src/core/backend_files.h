#pragma once

#include <string_view>

namespace lkl {

// The backend serves the files it names (pack files, pack icons, launcher
// updates) under this one path of its own address.
inline constexpr std::string_view backend_files_path = "/v1/files/";

// Whether a path that came in a backend's answer is one the launcher may ask
// that backend for: it starts with backend_files_path and holds no ".." at
// all (not even inside a name), so neither the launcher nor a server that
// resolves dot segments can be taken outside the files.
bool is_backend_file_path(std::string_view path);

}  // namespace lkl
