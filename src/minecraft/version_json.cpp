/*
 * Reads the game's metadata into records, and a version file from disk as well. Each record has a
 * read_json that maps JSON keys to fields, and nested fields are read by the reader for their own
 * type, so a whole document unfolds from the single json::parse call in its parse function. Values
 * and Arg are the exceptions: they look at the kind of the JSON value to choose a form.
 * read_version_json adds the file access and the checks on ids around this.
 */
#include "minecraft/version_json.h"

#include "core/atomic_file.h"
#include "minecraft/version_paths.h"

namespace lkl::minecraft {

// Values has just these two forms, so once One is ruled out std::get cannot throw. A single text
// becomes a list of one, which lets callers treat both forms alike.
std::vector<std::string> value_texts(const Values& values) {
    if (const auto* one = std::get_if<One>(&values))
        return {one->text};
    return std::get<Many>(values).texts;
}

void read_json(json::Cursor& in, OsRule& value) {
    json::read_object(in, "struct OsRule", {{"name", value.name}, {"arch", value.arch}});
}

void read_json(json::Cursor& in, Rule& value) {
    json::read_object(in, "struct Rule",
                      {{"action", value.action}, {"os", value.os}, {"features", value.features}});
}

void read_json(json::Cursor& in, Values& value) {
    // Only a string selects One. Whatever else stands here is read as a list of texts, so a wrong
    // kind fails with the list reader's message.
    if (in.peek_kind() == json::Kind::string) {
        value = One{in.read_string()};
        return;
    }
    // Read into a local first, so value keeps its old content if an element fails.
    Many many;
    json::read_json(in, many.texts);
    value = std::move(many);
}

void read_json(json::Cursor& in, Ruled& value) {
    json::read_object(in, "struct Ruled", {{"rules", value.rules}, {"value", value.value}});
}

void read_json(json::Cursor& in, Arg& value) {
    // The element is taken whole first, so a syntax error inside it keeps the
    // reader's own message; only a well-formed element of neither form gets the
    // variant message, and then without the inner reason.
    json::Kind kind = in.peek_kind();
    // The kind must be taken before this call, which moves the cursor past the element. From here
    // on the forms are read from raw.text by a cursor of their own, and the outer cursor is used
    // only to report the failure.
    json::RawValue raw = in.read_raw();
    if (kind == json::Kind::string) {
        json::Cursor element(raw.text);
        value = Plain{element.read_string()};
        return;
    }
    if (kind == json::Kind::object) {
        json::Cursor element(raw.text);
        Ruled ruled;
        // ruled is a local, so a failed attempt leaves value as it was. Only json::Failure is
        // caught; other exceptions pass through.
        try {
            read_json(element, ruled);
            value = std::move(ruled);
            return;
        } catch (const json::Failure&) {
            // Replaced below: the inner reason is not reported.
        }
    }
    // Reached by a number, list, boolean or null, and by an object that failed above, for example
    // one whose "value" is 5.
    in.fail("data did not match any variant of untagged enum Arg");
}

void read_json(json::Cursor& in, Arguments& value) {
    json::read_object(in, "struct Arguments",
                      {{"game", value.game, json::defaulted}, {"jvm", value.jvm, json::defaulted}});
}

// A missing "url" is read as an empty one, and library_download then makes no item for the
// artifact. "sha1" and "size" are optional, so their absence stays distinct from an empty text or
// 0.
void read_json(json::Cursor& in, Artifact& value) {
    json::read_object(in, "struct Artifact",
                      {{"path", value.path},
                       {"url", value.url, json::defaulted},
                       {"sha1", value.sha1},
                       {"size", value.size}});
}

void read_json(json::Cursor& in, LibraryDownloads& value) {
    json::read_object(in, "struct LibraryDownloads", {{"artifact", value.artifact}});
}

void read_json(json::Cursor& in, Library& value) {
    json::read_object(in, "struct Library",
                      {{"name", value.name},
                       {"downloads", value.downloads},
                       {"rules", value.rules, json::defaulted},
                       {"url", value.url}});
}

void read_json(json::Cursor& in, Downloads& value) {
    json::read_object(in, "struct Downloads", {{"client", value.client}});
}

void read_json(json::Cursor& in, AssetIndexRef& value) {
    json::read_object(
        in, "struct AssetIndexRef",
        {{"id", value.id}, {"url", value.url}, {"sha1", value.sha1}, {"size", value.size}});
}

// A file without "arguments" or "libraries" reads as having none of them. "downloads" stays
// optional instead, because collect_version_downloads must tell a version without it apart and
// refuse it.
void read_json(json::Cursor& in, VersionJson& value) {
    json::read_object(in, "struct VersionJson",
                      {{"id", value.id},
                       {"inheritsFrom", value.inherits_from},
                       {"mainClass", value.main_class},
                       {"arguments", value.arguments, json::defaulted},
                       {"libraries", value.libraries, json::defaulted},
                       {"downloads", value.downloads},
                       {"assetIndex", value.asset_index}});
}

void read_json(json::Cursor& in, VersionRef& value) {
    json::read_object(in, "struct VersionRef",
                      {{"id", value.id}, {"url", value.url}, {"sha1", value.sha1}});
}

void read_json(json::Cursor& in, VersionList& value) {
    json::read_object(in, "struct VersionList", {{"versions", value.versions}});
}

void read_json(json::Cursor& in, AssetObject& value) {
    json::read_object(in, "struct AssetObject", {{"hash", value.hash}, {"size", value.size}});
}

void read_json(json::Cursor& in, AssetIndex& value) {
    json::read_object(in, "struct AssetIndex", {{"objects", value.objects}});
}

Result<VersionJson, json::ReadError> parse_version_json(std::string_view text) {
    return json::parse<VersionJson>(text);
}

Result<VersionList, json::ReadError> parse_version_list(std::string_view text) {
    return json::parse<VersionList>(text);
}

Result<AssetIndex, json::ReadError> parse_asset_index(std::string_view text) {
    return json::parse<AssetIndex>(text);
}

// The list is taken by value so that the match can be moved out of it. A caller that still needs
// its list passes a copy; one that is done with it can move it in.
std::optional<VersionRef> find_version_ref(std::vector<VersionRef> versions,
                                           std::string_view wanted) {
    for (VersionRef& entry : versions) {
        if (entry.id == wanted)
            return std::move(entry);
    }
    return std::nullopt;
}

Result<VersionJson> read_version_json(const std::filesystem::path& game_root, std::string_view id) {
    // The id names a folder and a file here; callers check it first, and this
    // keeps an unchecked one from reading outside versions/.
    if (!valid_version_name(id))
        return new_error(ErrorCode::bad_data, "version id");
    std::string text = LKL_TRY(read_file(version_json_path(game_root, id)));
    auto parsed = parse_version_json(text);
    // The reader's error type is not the one this function returns, so it is converted here.
    if (!parsed.ok())
        return json::error_from_json(parsed.error());
    // The id inside the file is a separate value from the one asked for, and
    // collect_version_downloads builds the client jar's path from it, so it has to pass the same
    // check.
    if (!valid_version_name(parsed->id))
        return new_error(ErrorCode::bad_data, "version id");
    return parsed.release_value();
}

}  // namespace lkl::minecraft
