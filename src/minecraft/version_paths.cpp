/*
 * Turns version ids and Maven coordinates into paths and keys by text work alone. The version file
 * and the client jar both build on version_dir, so folder and file stem come from the same id.
 * library_path and library_key start from the same library name but cut it differently: a path
 * keeps version and extension, a key drops both.
 */
#include "minecraft/version_paths.h"

#include <vector>

#include "core/text.h"

namespace lkl::minecraft {

namespace {

// Spelled-out ranges do not depend on the locale, and bytes outside ASCII, '/' and ':' fall
// through to false.
bool is_version_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

std::string_view before_extension(std::string_view name) {
    // Without an '@', find gives npos and substr keeps the whole name.
    return name.substr(0, name.find('@'));
}

}  // namespace

bool valid_version_name(std::string_view text) {
    // Refusing a leading '.' rules out "." and "..", which the byte check alone would let through.
    if (text.empty() || text.size() > 64 || text.front() == '.')
        return false;
    for (char c : text) {
        if (!is_version_byte(c))
            return false;
    }
    return true;
}

std::filesystem::path version_dir(const std::filesystem::path& game_root, std::string_view id) {
    return game_root / "versions" / std::filesystem::path(id);
}

std::filesystem::path version_json_path(const std::filesystem::path& game_root,
                                        std::string_view id) {
    // The suffix is appended to the text because an id has dots of its own: replace_extension
    // would turn "1.21.1" into "1.21.json".
    return version_dir(game_root, id) / (std::string(id) + ".json");
}

std::filesystem::path client_jar_path(const std::filesystem::path& game_root, std::string_view id) {
    return version_dir(game_root, id) / (std::string(id) + ".jar");
}

std::optional<std::string> maven_path(std::string_view coordinate) {
    std::string_view extension = "jar";
    std::string_view proper = coordinate;
    // The extension goes first, or it would stick to the last part: "a.b:c:1:x@zip" becomes
    // a/b/c/1/c-1-x.zip.
    if (std::size_t at = coordinate.find('@'); at != std::string_view::npos) {
        proper = coordinate.substr(0, at);
        extension = coordinate.substr(at + 1);
    }
    std::vector<std::string_view> parts = split(proper, ':');
    if (parts.size() < 3)
        return std::nullopt;
    std::string group(parts[0]);
    // Only the group's dots become folders; artifact and version keep theirs.
    for (char& c : group) {
        if (c == '.')
            c = '/';
    }
    std::string artifact(parts[1]);
    std::string version(parts[2]);
    std::string path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version;
    // Piece by piece: GCC 12 at -O3 takes "-" + std::string for an
    // overlapping copy and warns falsely, and clang, which builds the fuzzers,
    // knows no pragma for that warning.
    if (parts.size() >= 4) {
        path += "-";
        path += parts[3];
    }
    path += ".";
    path += extension;
    return path;
}

std::optional<std::string> library_path(const Library& library) {
    if (library.downloads && library.downloads->artifact && library.downloads->artifact->path)
        return *library.downloads->artifact->path;
    return maven_path(library.name);
}

std::string library_key(const Library& library) {
    std::string_view name = before_extension(library.name);
    std::vector<std::string_view> parts = split(name, ':');
    // parts[2], the version, is skipped, so "g:a:1:x" and "g:a:2:x@zip" share the key "g:a:x".
    if (parts.size() >= 4)
        return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[3]);
    if (parts.size() >= 2)
        return std::string(parts[0]) + ":" + std::string(parts[1]);
    return std::string(name);
}

}  // namespace lkl::minecraft
