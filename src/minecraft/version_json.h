#pragma once

// The records of Mojang's metadata that the installation reads: the version
// manifest, a version file (the game's and the loader's have the same shape)
// and an asset index. Only the keys the launcher uses are modelled; every other
// key is skipped whatever it holds, so newer files keep reading.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"

namespace lkl::minecraft {

struct OsRule {
    std::optional<std::string> name{};
    std::optional<std::string> arch{};

    bool operator==(const OsRule&) const = default;
};

struct Rule {
    std::string action{};
    std::optional<OsRule> os{};
    std::optional<std::map<std::string, bool>> features{};

    bool operator==(const Rule&) const = default;
};

// The "value" of a ruled argument: one text or several.
struct One {
    std::string text{};
    bool operator==(const One&) const = default;
};
struct Many {
    std::vector<std::string> texts{};
    bool operator==(const Many&) const = default;
};
using Values = std::variant<One, Many>;

// The argument texts of a value, in order.
std::vector<std::string> value_texts(const Values& values);

struct Plain {
    std::string text{};
    bool operator==(const Plain&) const = default;
};
struct Ruled {
    std::vector<Rule> rules{};
    Values value{};
    bool operator==(const Ruled&) const = default;
};
// One launch argument: told apart by the JSON type of the element alone.
using Arg = std::variant<Plain, Ruled>;

struct Arguments {
    std::vector<Arg> game{};
    std::vector<Arg> jvm{};

    bool operator==(const Arguments&) const = default;
};

struct Artifact {
    std::optional<std::string> path{};
    std::string url{};  // empty: the file has no download address
    std::optional<std::string> sha1{};
    std::optional<std::uint64_t> size{};

    bool operator==(const Artifact&) const = default;
};

struct LibraryDownloads {
    std::optional<Artifact> artifact{};

    bool operator==(const LibraryDownloads&) const = default;
};

struct Library {
    std::string name{};
    std::optional<LibraryDownloads> downloads{};
    std::vector<Rule> rules{};
    std::optional<std::string> url{};

    bool operator==(const Library&) const = default;
};

struct Downloads {
    Artifact client{};

    bool operator==(const Downloads&) const = default;
};

struct AssetIndexRef {
    std::string id{};
    std::string url{};
    std::string sha1{};
    std::optional<std::uint64_t> size{};

    bool operator==(const AssetIndexRef&) const = default;
};

struct VersionJson {
    std::string id{};
    std::optional<std::string> inherits_from{};
    std::optional<std::string> main_class{};
    Arguments arguments{};
    std::vector<Library> libraries{};
    std::optional<Downloads> downloads{};
    std::optional<AssetIndexRef> asset_index{};

    bool operator==(const VersionJson&) const = default;
};

struct VersionRef {
    std::string id{};
    std::string url{};
    std::string sha1{};

    bool operator==(const VersionRef&) const = default;
};

struct VersionList {
    std::vector<VersionRef> versions{};

    bool operator==(const VersionList&) const = default;
};

struct AssetObject {
    std::string hash{};
    std::uint64_t size = 0;

    bool operator==(const AssetObject&) const = default;
};

struct AssetIndex {
    // By asset name. The names are never used; the map promises no order.
    std::map<std::string, AssetObject> objects{};

    bool operator==(const AssetIndex&) const = default;
};

// Readers for the value at the cursor (the strict rules of core/json_read.h).
void read_json(json::Cursor& in, OsRule& value);
void read_json(json::Cursor& in, Rule& value);
void read_json(json::Cursor& in, Values& value);
void read_json(json::Cursor& in, Ruled& value);
// Any element that is neither a string nor a readable ruled object fails with
// "data did not match any variant of untagged enum Arg".
void read_json(json::Cursor& in, Arg& value);
void read_json(json::Cursor& in, Arguments& value);
void read_json(json::Cursor& in, Artifact& value);
void read_json(json::Cursor& in, LibraryDownloads& value);
void read_json(json::Cursor& in, Library& value);
void read_json(json::Cursor& in, Downloads& value);
void read_json(json::Cursor& in, AssetIndexRef& value);
void read_json(json::Cursor& in, VersionJson& value);
void read_json(json::Cursor& in, VersionRef& value);
void read_json(json::Cursor& in, VersionList& value);
void read_json(json::Cursor& in, AssetObject& value);
void read_json(json::Cursor& in, AssetIndex& value);

// Whole documents: one JSON value with only white space around it.
Result<VersionJson, json::ReadError> parse_version_json(std::string_view text);
Result<VersionList, json::ReadError> parse_version_list(std::string_view text);
Result<AssetIndex, json::ReadError> parse_asset_index(std::string_view text);

// The first entry whose id equals `wanted` byte for byte.
std::optional<VersionRef> find_version_ref(std::vector<VersionRef> versions,
                                           std::string_view wanted);

// Reads <root>/versions/<id>/<id>.json: "io" when the file cannot be read,
// "bad_data" with the reader's text when it does not read, and "bad_data"
// "version id" when the id asked for or the id inside is not a safe folder
// name, since callers build paths from it.
Result<VersionJson> read_version_json(const std::filesystem::path& game_root, std::string_view id);

}  // namespace lkl::minecraft
