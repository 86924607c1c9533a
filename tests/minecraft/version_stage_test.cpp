/*
 * Exercises the steps that install a version file, its libraries and its assets, against a test
 * server and a scratch game root. The table tests follow one course: the root is emptied, the row
 * arranges its files and routes, the request log is cleared, the step runs, and then its result,
 * the requests it made and the files it left are compared. Routes set by one row stay in force for
 * later rows, while files in the root do not. The fixture's helpers alter a version file or
 * manifest and set the digests to match, so that a row fails for the one reason it is about.
 */
#include "minecraft/version_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "minecraft/version_paths.h"
#include "support/digests.h"
#include "support/stage_fixture.h"

namespace lkl::minecraft {
namespace {

using download::Progress;
using download::Stage;
using Json = nlohmann::ordered_json;

// Takes the expected bytes from the world's table of game files and sorts requests by the shape of
// their path, because one server's log holds version files, libraries and asset objects alike.
class MinecraftStage : public test::StageTest {
  protected:
    std::string version_file() const {
        return world.game_files().at("versions/1.21.1/1.21.1.json");
    }

    // A function that returns a value cannot use ASSERT, so a failed parse is recorded by EXPECT
    // and an empty version is handed back in place of dereferencing the error.
    VersionJson vanilla() const {
        auto parsed = parse_version_json(version_file());
        EXPECT_TRUE(parsed.ok());
        return parsed.ok() ? *parsed : VersionJson{};
    }

    LibrarySource libraries() const {
        return LibrarySource{.library_server = world.endpoints().minecraft_libraries};
    }

    // Serves `file` under /custom/<name> and returns the item for it.
    std::string serve_custom(const std::string& name, const std::string& file) {
        // The name is only part of the path, so rows that reuse a name rely on their own body
        // being routed just before the call under test.
        world.mojang().route("GET", "/custom/" + name, test::Reply{.body = file});
        return world.mojang().url("/custom/" + name);
    }

    // A version manifest that lists only 1.21.1, at `url` with the digest of `file`.
    void serve_manifest_for(const std::string& url, const std::string& file) {
        // The library turns a list of string-led pairs into an object, so the explicit array is
        // what keeps "versions" a list holding one object.
        Json manifest = {
            {"versions",
             Json::array({{{"id", "1.21.1"}, {"url", url}, {"sha1", test::sha1_hex(file)}}})}};
        // This takes over the world's own manifest route for the rest of the test, not just for
        // one row.
        world.mojang().route("GET", "/mc/game/version_manifest_v2.json",
                             test::Reply{.body = manifest.dump()});
    }

    // The version's asset index replaced by `index`, served at its own path.
    VersionJson with_index(const std::string& index, std::string id = "17") {
        // Digest and size are both set from the new index, so the download is accepted and
        // whatever the index holds is what gets tested. The id names the file under
        // assets/indexes, so a caller can pass a bad one to test that name alone.
        VersionJson version = vanilla();
        version.asset_index->id = std::move(id);
        version.asset_index->url = serve_custom("index.json", index);
        version.asset_index->sha1 = test::sha1_hex(index);
        version.asset_index->size = index.size();
        return version;
    }

    // An object is asked for as "/", two hash digits, "/", and the 40-digit hash: 1 + 2 + 1 + 40 =
    // 44 characters with the second slash at index 3. The length is tested first, which keeps
    // path[3] in range.
    std::vector<std::string> object_paths() const {
        std::vector<std::string> asked;
        for (const std::string& path : paths(world.mojang()))
            if (path.size() == 44 && path[3] == '/')
                asked.push_back(path);
        return asked;
    }

    std::string index_file() const { return world.game_files().at("assets/indexes/17.json"); }

    // Keeps the order and any repeats of the log, so comparing with a list of one also proves that
    // the digest was asked for just once.
    std::vector<std::string> sha1_requests() const {
        std::vector<std::string> asked;
        for (const std::string& path : paths(world.mojang()))
            if (path.ends_with(".sha1"))
                asked.push_back(path);
        return asked;
    }

    // The one library whose entry in the version file has no digest. The leading slash suits a
    // request path; it must be cut off before joining to a folder, since an absolute right-hand
    // side would replace the root.
    static constexpr const char* plain_library = "/org/example/plain/1.0/plain-1.0.jar";
};

// A file already on disk is used without asking the server, even on repair, as long as it parses.
// Only a missing file, or a damaged one on repair, leads to the manifest and then to the download.
TEST_F(MinecraftStage, VersionFile) {
    const std::string manifest = "/mc/game/version_manifest_v2.json";
    // A changed id shows which copy was read: "1.21.1-custom" can come only from the file a row
    // put in place, never from the world's own.
    Json renamed = Json::parse(version_file());
    renamed["id"] = "1.21.1-custom";
    // As a folder name under versions, this id would resolve to a place outside it.
    Json escaping = Json::parse(version_file());
    escaping["id"] = "../x";
    struct Row {
        std::string name{};
        std::function<void()> arrange{};
        std::string version = "1.21.1";
        bool repair = false;
        std::optional<std::string> id{};  // the id of the file read
        std::optional<Error> error{};     // else the failure
        // The whole request log in order; left empty, it demands that the server was not
        // contacted.
        std::vector<std::string> asked{};
    };
    // The rows that replace the world's manifest come last.
    std::vector<Row> rows{
        {.name = "fetched",
         .arrange = [] {},
         .id = "1.21.1",
         .asked = {manifest, "/v1/packages/" + test::sha1_hex(version_file()) + "/1.21.1.json"}},
        {.name = "present",
         .arrange =
             [&] { sandbox.write_file(root / "versions/1.21.1/1.21.1.json", renamed.dump()); },
         .id = "1.21.1-custom"},
        {.name = "present and damaged",
         .arrange = [&] { sandbox.write_file(root / "versions/1.21.1/1.21.1.json", "{"); },
         .error = new_error(ErrorCode::bad_data)},
        {.name = "present on repair",
         .arrange =
             [&] { sandbox.write_file(root / "versions/1.21.1/1.21.1.json", renamed.dump()); },
         .repair = true,
         .id = "1.21.1-custom"},
        {.name = "present and damaged on repair",
         .arrange = [&] { sandbox.write_file(root / "versions/1.21.1/1.21.1.json", "{"); },
         .repair = true,
         .id = "1.21.1",
         .asked = {manifest, "/v1/packages/" + test::sha1_hex(version_file()) + "/1.21.1.json"}},
        {.name = "unknown id",
         .arrange = [] {},
         .version = "1.99",
         .error = new_error(ErrorCode::bad_manifest, "unknown Minecraft version 1.99"),
         .asked = {manifest}},
        {.name = "manifest missing",
         .arrange = [&] { world.mojang().route("GET", manifest, test::Reply{.status = 404}); },
         .error = new_error(ErrorCode::network, "HTTP 404 Not Found"),
         .asked = {manifest}},
        {.name = "manifest garbage",
         .arrange = [&] { world.mojang().route("GET", manifest, test::Reply{.body = "<html>"}); },
         .error = new_error(ErrorCode::network, "error decoding response body"),
         .asked = {manifest}},
        {.name = "wrong digest",
         .arrange =
             [&] {
                 // The extra space leaves the body valid JSON, so nothing but the digest
                 // comparison can reject it.
                 serve_manifest_for(serve_custom("1.21.1.json", version_file() + " "),
                                    version_file());
             },
         .error = new_error(ErrorCode::checksum, world.mojang().url("/custom/1.21.1.json")),
         // Every attempt of the download.
         .asked = {manifest, "/custom/1.21.1.json", "/custom/1.21.1.json", "/custom/1.21.1.json"}},
        {.name = "own id differs",
         .arrange =
             [&] {
                 // The digest covers the renamed body, so the download passes and the id inside
                 // the file wins over the "1.21.1" it was listed under.
                 serve_manifest_for(serve_custom("1.21.1.json", renamed.dump()), renamed.dump());
             },
         .id = "1.21.1-custom",
         .asked = {manifest, "/custom/1.21.1.json"}},
        {.name = "own id leaves versions",
         .arrange =
             [&] {
                 // The digest matches here too, which leaves the id check as the only thing that
                 // can refuse the file.
                 serve_manifest_for(serve_custom("1.21.1.json", escaping.dump()), escaping.dump());
             },
         .error = new_error(ErrorCode::bad_data, "version id"),
         .asked = {manifest, "/custom/1.21.1.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, the file fetched by the first row would satisfy the later ones and no
        // request would be made.
        std::filesystem::remove_all(root);
        row.arrange();
        // Cleared after the row is arranged and right before the call, so the log holds only what
        // the call itself asks.
        world.mojang().clear_log();
        auto read = ensure_version_json(fetch, world.endpoints().minecraft_meta, root, row.version,
                                        row.repair);
        if (row.id) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_EQ(read->id, *row.id);
        } else {
            ASSERT_FALSE(read.ok());
            ASSERT_TRUE(row.error);
            EXPECT_EQ(read.error().code(), row.error->code());
            // A row with an empty message compares the code alone, as for the damaged file, whose
            // text is not pinned down.
            if (!row.error->message.empty()) {
                EXPECT_EQ(read.error().message, row.error->message);
            }
        }
        EXPECT_EQ(paths(world.mojang()), row.asked);
        // The reports are not cleared between rows, so this also covers the rows that ran before.
        EXPECT_TRUE(reports.all().empty()) << "a single file reports nothing";
        // The id is looked up before a folder is made, so a mistyped version leaves nothing
        // behind.
        if (row.name == "unknown id") {
            EXPECT_FALSE(std::filesystem::exists(root / "versions"));
        }
        // A body that failed its digest must not end up under the final name, where the next call
        // would read it unchecked.
        if (row.name == "wrong digest") {
            EXPECT_FALSE(std::filesystem::exists(root / "versions/1.21.1/1.21.1.json"));
        }
        // The stored file is the served bytes themselves, not JSON written out again, which could
        // differ in spacing and so in digest.
        if (row.name == "fetched" || row.name == "present and damaged on repair") {
            EXPECT_EQ(sandbox.read_file(root / "versions/1.21.1/1.21.1.json"), version_file());
        }
    }
}

// Goes through one root in sequence: fresh install, nothing to do, repair, refusal. Each part
// starts from the files the part before it left, so the order matters.
TEST_F(MinecraftStage, LibrariesAskForPublishedDigestsOnlyWhereTheyAreNeeded) {
    const std::string plain = plain_library;
    VersionJson version = vanilla();

    // A fresh install asks for the digest of the one library without one.
    ASSERT_TRUE(install_libraries(fetch, root, version, libraries(), false).ok());
    EXPECT_EQ(sha1_requests(), std::vector<std::string>{plain + ".sha1"});
    // Compares the client jar and the libraries under org and com byte for byte with what the
    // world serves.
    for (const auto& [relative, bytes] : world.game_files()) {
        if (relative.starts_with("libraries/org/") || relative.starts_with("libraries/com/") ||
            relative == "versions/1.21.1/1.21.1.jar") {
            EXPECT_EQ(sandbox.read_file(root / relative), bytes) << relative;
        }
    }
    // The natives for another system are listed in the version but must not be installed here.
    EXPECT_FALSE(std::filesystem::exists(
        root / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"));
    auto fresh = reports.all();
    // ASSERT, because the two elements are indexed below. One report opens the stage at zero and
    // one closes it at the full total, with nothing in between.
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0], (Progress{Stage::libraries, 0, world.totals().libraries, ""}));
    EXPECT_EQ(fresh[1],
              (Progress{Stage::libraries, world.totals().libraries, world.totals().libraries, ""}));

    // Complete: nobody is asked anything.
    world.mojang().clear_log();
    reports.clear();
    ASSERT_TRUE(install_libraries(fetch, root, version, libraries(), false).ok());
    // Files that are all in place lead to no requests and no reports, so not even the library
    // without a digest is asked about again.
    EXPECT_EQ(world.mojang().request_count(), 0u);
    EXPECT_TRUE(reports.all().empty());

    // A repair asks for every published digest first, and so finds the
    // damaged library that carries none of its own.
    sandbox.write_file(root / "libraries" / plain.substr(1), "damaged");
    ASSERT_TRUE(install_libraries(fetch, root, version, libraries(), true).ok());
    // The digest comes first and the jar second; the other libraries match the digests in the
    // version file and are not asked for.
    EXPECT_EQ(paths(world.mojang()), (std::vector<std::string>{plain + ".sha1", plain}));
    EXPECT_EQ(sandbox.read_file(root / "libraries" / plain.substr(1)),
              world.game_files().at("libraries" + plain));

    // A missing library whose repository publishes no digest is not fetched.
    world.mojang().route("GET", plain + ".sha1", test::Reply{.status = 404});
    // With the file gone the library has to be fetched, and with the digest answering 404 there is
    // nothing to check it against.
    std::filesystem::remove(root / "libraries" / plain.substr(1));
    world.mojang().clear_log();
    auto refused = install_libraries(fetch, root, version, libraries(), false);
    ASSERT_FALSE(refused.ok());
    // The error names the library's own URL, although the request that failed was the one for its
    // digest.
    EXPECT_EQ(refused.error(), new_error(ErrorCode::checksum, world.mojang().url(plain)));
    // The jar itself was never requested: the refusal comes before the download, not after it.
    EXPECT_EQ(paths(world.mojang()), std::vector<std::string>{plain + ".sha1"});
}

// Unlike a library without a digest, the client jar is accepted unchecked, and no published digest
// is looked for, on install or on repair.
TEST_F(MinecraftStage, AClientJarWithoutADigestIsTakenWithoutOne) {
    VersionJson version = vanilla();
    version.downloads->client.sha1.reset();
    const std::string jar = "versions/1.21.1/1.21.1.jar";
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "install");
        // Both passes start without the jar, so the repair pass has to download it as well.
        std::filesystem::remove_all(root);
        world.mojang().clear_log();
        auto installed = install_libraries(fetch, root, version, libraries(), repair);
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        // The only digest asked for is the plain library's; a request for the client jar's would
        // show up here.
        EXPECT_EQ(sha1_requests(), std::vector<std::string>{std::string(plain_library) + ".sha1"});
        EXPECT_EQ(sandbox.read_file(root / jar), world.game_files().at(jar));
    }
}

// Counts requests for the index and for the objects separately, since the two are decided by
// different checks: the index by size, or by digest on repair, and the objects by what the index
// lists.
TEST_F(MinecraftStage, AssetIndexAndObjects) {
    struct Row {
        std::string name{};
        // Returns the version to install and may first put files into the emptied root.
        std::function<VersionJson()> arrange{};
        bool repair = false;
        std::optional<Error> error{};  // none: success
        // Index requests, and object requests (by count).
        std::size_t index_requests = 0;
        // Zero in a failing row states that the step gave up before it fetched an object.
        std::size_t object_requests = 0;
        // Does nothing by default, so the loop can call it without testing for an empty function.
        std::function<void()> check = [] {};
    };
    // One digit short of the 40 that a SHA-1 has in hex.
    std::string short_hash = std::string(39, 'a');
    std::string upper = "upper case object";
    std::string upper_hash = test::sha1_hex(upper);
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    for (char& c : upper_hash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<Row> rows{
        {.name = "no index",
         .arrange =
             [&] {
                 VersionJson version = vanilla();
                 version.asset_index.reset();
                 return version;
             },
         .error = new_error(ErrorCode::bad_data, "version has no asset index")},
        {.name = "index id leaves the folder",
         .arrange = [&] { return with_index(index_file(), "../17"); },
         .error = new_error(ErrorCode::bad_data, "asset index name")},
        {.name = "fresh: a shared hash is fetched once",
         .arrange = [&] { return vanilla(); },
         .index_requests = 1,
         .object_requests = 3,
         .check =
             [&] {
                 // Covers the index as well as the objects, since both lie under assets.
                 for (const auto& [relative, bytes] : world.game_files()) {
                     if (relative.starts_with("assets/")) {
                         EXPECT_EQ(sandbox.read_file(root / relative), bytes) << relative;
                     }
                 }
                 EXPECT_EQ(reports.all(),
                           (std::vector<Progress>{
                               {Stage::assets, 0, world.totals().assets, ""},
                               {Stage::assets, world.totals().assets, world.totals().assets, ""}}));
             }},
        {.name = "a hash of 39 digits",
         .arrange =
             [&] {
                 // The index is valid and its digest is worked out again, so it is fetched; the
                 // bad entry then stops the step before any object is requested.
                 Json index = Json::parse(index_file());
                 index["objects"]["zz/short"] = {{"hash", short_hash}, {"size", 1}};
                 return with_index(index.dump());
             },
         .error = new_error(ErrorCode::bad_data, "asset hash"),
         .index_requests = 1},
        {.name = "upper-case hex is kept as written",
         .arrange =
             [&] {
                 // The route exists only in upper case, so a step that lowered the hash would ask
                 // for a path this row does not serve.
                 world.mojang().route("GET", "/" + upper_hash.substr(0, 2) + "/" + upper_hash,
                                      test::Reply{.body = upper});
                 return with_index(
                     Json{{"objects", {{"upper", {{"hash", upper_hash}, {"size", upper.size()}}}}}}
                         .dump());
             },
         .index_requests = 1,
         .object_requests = 1,
         .check =
             [&] {
                 // On a file system that tells case apart, this finds the object only if both
                 // folder and file kept the upper-case digits.
                 EXPECT_EQ(sandbox.read_file(root / "assets/objects" / upper_hash.substr(0, 2) /
                                             upper_hash),
                           upper);
             }},
        {.name = "index of another size is fetched again",
         .arrange =
             [&] {
                 // These 14 bytes are valid JSON but not the size the version states, which is
                 // enough to have the index fetched again without a repair.
                 sandbox.write_file(root / "assets/indexes/17.json", R"({"objects":{}})");
                 return vanilla();
             },
         .index_requests = 1,
         .object_requests = 3},
        {.name = "index of the same size, damaged, is kept",
         .arrange =
             [&] {
                 std::string blank = R"({"objects":{}})";
                 // Trailing spaces keep the JSON valid while the size equals the real one. A plain
                 // install compares only the size, so it takes this index, finds no objects in it
                 // and succeeds without a request.
                 blank.resize(index_file().size(), ' ');
                 sandbox.write_file(root / "assets/indexes/17.json", blank);
                 return vanilla();
             }},
        {.name = "... and fetched again on repair",
         .arrange =
             [&] {
                 std::string blank = R"({"objects":{}})";
                 // The same padded file as in the row before; on repair its digest is compared
                 // too, so the real index and its three objects are fetched.
                 blank.resize(index_file().size(), ' ');
                 sandbox.write_file(root / "assets/indexes/17.json", blank);
                 return vanilla();
             },
         .repair = true,
         .index_requests = 1,
         .object_requests = 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root);
        // Runs after the root is emptied, because a row may write an index there, and before the
        // log and reports are cleared.
        VersionJson version = row.arrange();
        world.mojang().clear_log();
        reports.clear();
        auto installed =
            install_assets(fetch, world.endpoints().minecraft_resources, root, version, row.repair);
        if (!row.error) {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
        } else {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error(), *row.error);
        }
        std::size_t index_requests = 0;
        // The step is given a parsed version, so the only JSON it can ask for is the index, under
        // its usual path or the custom one.
        for (const std::string& path : paths(world.mojang()))
            index_requests += path.ends_with(".json") ? 1 : 0;
        EXPECT_EQ(index_requests, row.index_requests);
        EXPECT_EQ(object_paths().size(), row.object_requests);
        row.check();
    }
}

}  // namespace
}  // namespace lkl::minecraft
