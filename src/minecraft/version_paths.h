#pragma once

// Where a version's files live under the game root, and the Maven layout of the
// libraries folder. Everything here is pure: no file is touched.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "minecraft/version_json.h"

namespace lkl::minecraft {

// 1 to 64 bytes of ASCII letters, digits, '+', '-', '.' and '_', not starting
// with '.': an id that is safe as one folder or file name.
bool valid_version_name(std::string_view text);

// <root>/versions/<id>; the id is not examined here.
std::filesystem::path version_dir(const std::filesystem::path& game_root, std::string_view id);
// <root>/versions/<id>/<id>.json
std::filesystem::path version_json_path(const std::filesystem::path& game_root,
                                        std::string_view id);
// <root>/versions/<id>/<id>.jar
std::filesystem::path client_jar_path(const std::filesystem::path& game_root, std::string_view id);

// group:artifact:version[:classifier][@ext] ->
// group/as/path/artifact/version/artifact-version[-classifier].ext ("jar" without
// "@"); none with fewer than three parts.
std::optional<std::string> maven_path(std::string_view coordinate);

// The artifact's own path when it gives one (even empty), else maven_path(name).
std::optional<std::string> library_path(const Library& library);

// The library's identity without its version: group:artifact, or
// group:artifact:classifier when a classifier is named.
std::string library_key(const Library& library);

}  // namespace lkl::minecraft
