/*
 * Runs the packs command against a fake backend and checks what it returns as well as what it
 * leaves in memory, in settings.json and in the request log. The command asks for the pack list,
 * turns to the default manifest when the list answers 404, drops entries with unusable ids,
 * fetches icons and settles the selection. Replies are therefore set up before the call, while the
 * log and the settings are read after it. The file and the state's snapshot are checked
 * separately, because a corrected selection has to reach both.
 */
#include "api/packs.h"

#include <gtest/gtest.h>

#include "api/picture.h"
#include "app/folders.h"
#include "app/settings.h"
#include "core/json_write.h"
#include "core/text.h"
#include "fixture.h"

namespace lkl::api {
namespace {

using test::Framing;
using test::json_reply;
using test::png_bytes;
using test::Reply;
using testing::BackendTest;

// A pack without an icon has no "icon" key at all, rather than a null one.
std::string pack_json(const std::string& id, std::optional<std::string> icon = std::nullopt) {
    nlohmann::json pack{
        {"id", id}, {"name", "Pack " + id}, {"version", "1"}, {"mods", 2}, {"size", 300}};
    if (icon)
        pack["icon"] = *icon;
    return pack.dump();
}

// The text starts as "[", so a size above 1 means that a pack has already been added and a comma
// is due. Packs A and B give "[A", then "[A,B", then "[A,B]"; no packs give "[]".
std::string list_of(std::initializer_list<std::string> packs) {
    std::string out = "[";
    for (const auto& pack : packs)
        out += (out.size() > 1 ? "," : "") + pack;
    return out + "]";
}

class PacksTest : public BackendTest {
  protected:
    // A function that returns a value cannot use ASSERT_TRUE, so an unreadable file is recorded as
    // a failure and default settings are returned, which keeps value() from being called on an
    // error.
    app::Settings settings_on_disk() const {
        auto read = app::read_settings(sandbox.read_file(app::settings_path(sandbox.data_dir())));
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : app::Settings{};
    }
    bool settings_file_exists() const {
        return std::filesystem::exists(app::settings_path(sandbox.data_dir()));
    }

    // Keeps the order of the list, so a comparison also proves that packs were not rearranged.
    std::vector<std::string> ids(const PackList& list) const {
        std::vector<std::string> out;
        for (const auto& entry : list.packs)
            out.push_back(entry.pack.id);
        return out;
    }
};

// The five files show which ones count as mods. Only mods/a.jar and mods/sub/b.jar do: a subfolder
// is fine, but the .JAR ending, the config folder and the capital M in Mods are not, as the
// comparison minds letter case. The size takes in all five, 10 + 20 + 30 + 40 + 50 = 150.
TEST_F(PacksTest, WithoutAPackListTheDefaultManifestMakesOnePack) {
    backend.set_manifest(
        "default", R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"9","files":[)"
                   R"({"path":"mods/a.jar","size":10,"sha256":"x","url":"/v1/files/a"},)"
                   R"({"path":"mods/sub/b.jar","size":20,"sha256":"x","url":"/v1/files/b"},)"
                   R"({"path":"mods/C.JAR","size":30,"sha256":"x","url":"/v1/files/c"},)"
                   R"({"path":"config/d.jar","size":40,"sha256":"x","url":"/v1/files/d"},)"
                   R"({"path":"Mods/e.jar","size":50,"sha256":"x","url":"/v1/files/e"}]})");
    auto result = packs(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    ASSERT_EQ(result->packs.size(), 1u);
    const PackEntry& entry = result->packs[0];
    // The manifest names no Java version, so the 21 here is the default of Game. The id also
    // stands in for the name.
    EXPECT_EQ(entry.pack, (Pack{"default", "default", std::nullopt, Game{"1.21.1", "21.1.77", 21},
                                "9", 2, 150, std::nullopt}));
    // The default pack lives in the game directory itself, not in a folder under instances.
    EXPECT_EQ(entry.dir, app::display_home_path(sandbox.data_dir() / "game"));
    EXPECT_FALSE(entry.installed);
    EXPECT_EQ(result->selected, "default");
    EXPECT_EQ(settings_on_disk().pack, "default");
    EXPECT_EQ(state->settings_snapshot().pack, "default");

    // One request is enough for the whole answer, and it names the pack in its query.
    auto manifest = backend.requests_to("GET", "/v1/launcher/manifest");
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0].target, "/v1/launcher/manifest?pack=default");
}

// A missing "files" key and an empty list must give the same zeros, and a manifest without "game"
// is still a usable pack.
TEST_F(PacksTest, ADefaultManifestWithoutFilesHasNoModsAndNoSize) {
    for (const char* manifest : {R"({"version":"1"})", R"({"version":"1","files":[]})"}) {
        backend.set_manifest("default", manifest);
        auto result = packs(*state);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->packs.at(0).pack.mods, 0u);
        EXPECT_EQ(result->packs.at(0).pack.size, 0u);
        EXPECT_FALSE(result->packs.at(0).pack.game);
    }
}

// An empty list reply stands for a 404, the one answer here that leads on to the manifest; a 500,
// a 401 or a broken list ends the command at once. An empty manifest reply leaves the backend to
// answer by itself. The row that relies on this comes before the rows that script a manifest, so
// none of their replies can be used for it.
TEST_F(PacksTest, FailuresOfTheListOrTheManifestEndTheCommand) {
    struct Case {
        const char* label;
        std::optional<Reply> list;
        std::optional<Reply> manifest;
        Error error;
    };
    // An error body in JSON keeps its own code and message, while a 404 with an empty body becomes
    // a network error made from the status line. In the last row the manifest lacks its required
    // version, so a 200 still fails.
    const Case cases[] = {
        {"list 500 with an ApiError", json_reply(500, R"({"error":"boom","message":"m"})"),
         std::nullopt, Error::from_backend("boom", "m")},
        {"list 401 unauthorized", json_reply(401, R"({"error":"unauthorized","message":"m"})"),
         std::nullopt, Error::from_backend("unauthorized", "m")},
        {"list with one bad element", json_reply(200, list_of({pack_json("a"), R"({"id":"b"})"})),
         std::nullopt, new_error(ErrorCode::network, "error decoding response body")},
        {"list 404, manifest 404", std::nullopt, std::nullopt,
         Error::from_backend("not_found", "no such pack")},
        {"list 404, manifest 404 without body", std::nullopt, json_reply(404, ""),
         new_error(ErrorCode::network, "HTTP 404 Not Found")},
        {"list 404, manifest unreadable", std::nullopt, json_reply(200, R"({"files":[]})"),
         new_error(ErrorCode::network, "error decoding response body")},
    };
    // Signing in first gives the 401 row a session that could be lost.
    std::string token = sign_in("Steve");
    for (const Case& c : cases) {
        backend.script("GET", "/v1/launcher/packs", c.list ? *c.list : json_reply(404, ""));
        if (c.manifest)
            backend.script("GET", "/v1/launcher/manifest", *c.manifest);
        auto result = packs(*state);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        // The selection is settled only after the list or the manifest has been read, so a failure
        // must not create the file.
        EXPECT_FALSE(settings_file_exists()) << c.label;
        EXPECT_EQ(state->stored_session()->session, token) << "packs never forgets the session";
    }
    // Nothing listens on this port, so the request fails before there is any HTTP status to
    // report.
    auto down = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(packs(*down).error(), (new_error(ErrorCode::network, "error sending request")));
}

// Covers the limits of an id: capitals, a dot, an empty id, 33 characters and Cyrillic letters are
// refused, while 32 characters of lower case, digits, "_" and "-" pass. The refused packs all
// carry an icon path, so a check made too late would show up as a request for it.
TEST_F(PacksTest, InvalidIdsAreDroppedBeforeAnyIconRequest) {
    // 26 letters, 4 digits and 2 signs make exactly 32, the longest id accepted; the "x" added
    // below makes it 33.
    const std::string valid32 = "abcdefghijklmnopqrstuvwxyz0189_-";
    ASSERT_EQ(valid32.size(), 32u);
    backend.set_packs(list_of(
        {pack_json("Main", "/v1/files/upper.png"), pack_json("a.b", "/v1/files/dot.png"),
         pack_json("", "/v1/files/empty.png"), pack_json(valid32 + "x", "/v1/files/long.png"),
         pack_json(valid32, "/v1/files/ok.png"), pack_json("main"),
         pack_json("пак", "/v1/files/cyr.png")}));
    backend.set_file("/v1/files/ok.png", png_bytes(8));
    auto result = packs(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    EXPECT_EQ(ids(*result), (std::vector<std::string>{valid32, "main"}));
    // These are the eight bytes of the PNG signature in base64, the smallest picture that is
    // accepted.
    EXPECT_EQ(result->packs[0].pack.icon, "data:image/png;base64,iVBORw0KGgo=");
    for (const auto& request : backend.requests()) {
        if (request.path.starts_with("/v1/files/")) {
            EXPECT_EQ(request.path, "/v1/files/ok.png");
        }
    }
    // The first pack that survives the check is selected, not the first one in the reply, which
    // was "Main".
    EXPECT_EQ(result->selected, valid32);
}

// Each row is one pack with its own icon, and a refused icon costs only that picture: the pack
// stays and the command succeeds. A path is requested only if it starts with "/v1/files/" and
// holds no "..", even inside a name such as "a..png". A fetched body must begin with the PNG
// signature and be at most 524288 bytes, so 524289 is refused whether its length is declared or it
// comes in chunks.
TEST_F(PacksTest, EveryPacksIconIsCheckedOnItsOwn) {
    struct Icon {
        std::optional<std::string> path;
        std::optional<Reply> reply;  // served at the path
        bool accepted;
        bool requested;
    };
    auto bytes = [](std::string body, Framing framing = Framing::content_length) {
        Reply reply;
        reply.body = std::move(body);
        reply.framing = framing;
        return reply;
    };
    // Declares more bytes than the 100 it sends. Closing the connection keeps a client that reads
    // on from waiting for the rest.
    auto lying_length = [](std::string length) {
        Reply reply;
        reply.body = png_bytes(100);
        reply.headers = {{"Content-Length", std::move(length)}};
        reply.close = true;
        return reply;
    };
    Reply missing = json_reply(404, R"({"error":"not_found","message":"m"})");
    const Icon icons[] = {
        {std::nullopt, std::nullopt, false, false},
        {"/v1/files/../a.png", std::nullopt, false, false},
        {"/v1/files/a..png", std::nullopt, false, false},
        {"/v1/filesa.png", std::nullopt, false, false},
        {"v1/files/a.png", std::nullopt, false, false},
        {"/v1/files/sig.png", bytes(png_bytes(8)), true, true},
        {"/v1/files/max.png", bytes(png_bytes(524288)), true, true},
        {"/v1/files/max-nolength.png", bytes(png_bytes(524288), Framing::close_delimited), true,
         true},
        {"/v1/files/over.png", bytes(png_bytes(524289)), false, true},
        {"/v1/files/over-chunked.png", bytes(png_bytes(524289), Framing::chunked), false, true},
        {"/v1/files/seven.png", bytes(png_bytes(7)), false, true},
        {"/v1/files/photo.jpg", bytes("\xFF\xD8\xFF\xE0 JFIF"), false, true},
        {"/v1/files/missing.png", missing, false, true},
        {"/v1/files/declared.png", lying_length("524289"), false, true},
    };
    std::string list = "[";
    for (std::size_t i = 0; i < std::size(icons); ++i) {
        if (i)
            list += ",";
        list += pack_json("p" + std::to_string(i), icons[i].path);
        // Rows without a reply are the ones that must never be requested, so there is nothing to
        // script for them.
        if (icons[i].reply)
            backend.script("GET", *icons[i].path, *icons[i].reply);
    }
    backend.set_packs(list + "]");
    auto result = packs(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    // The ids p0, p1 and so on are all valid, so no pack is dropped and index i means the same row
    // in both lists.
    ASSERT_EQ(result->packs.size(), std::size(icons));
    for (std::size_t i = 0; i < std::size(icons); ++i) {
        const Icon& icon = icons[i];
        std::string label = icon.path.value_or("(no icon)");
        const auto& got = result->packs[i].pack.icon;
        if (icon.accepted) {
            ASSERT_TRUE(got) << label;
            EXPECT_EQ(*got, "data:image/png;base64," + base64_encode(icon.reply->body)) << label;
        } else {
            EXPECT_FALSE(got) << label;
        }
        if (icon.path) {
            // A count of exactly one also shows that a failed icon is not asked for again.
            EXPECT_EQ(backend.count("GET", *icon.path), icon.requested ? 1u : 0u) << label;
        }
    }
    for (const auto& request : backend.requests())
        EXPECT_FALSE(request.header("Authorization"));
}

// The icons of one call are fetched together: the first icon is only
// answered once the last one has been asked for, which never happens when
// they are fetched one after another.
TEST_F(PacksTest, TheIconsAreFetchedAtOnce) {
    backend.set_packs(list_of({pack_json("a", "/v1/files/a.png"), pack_json("b", "/v1/files/b.png"),
                               pack_json("c", "/v1/files/c.png")}));
    // Pictures of 8, 9 and 10 bytes differ from each other, so an icon that ends up on the wrong
    // pack is noticed even though the first one finishes last.
    backend.set_file("/v1/files/b.png", png_bytes(9));
    backend.set_file("/v1/files/c.png", png_bytes(10));
    // If the fourth request does not arrive within eight seconds, the 404 leaves pack a without
    // its picture. The test then fails on the comparison below instead of hanging.
    backend.script("GET", "/v1/files/a.png", [&](const test::RecordedRequest&) {
        // The list and three icons.
        if (!backend.server().wait_for_requests(4, std::chrono::seconds(8)))
            return json_reply(404, "");
        Reply reply;
        reply.body = png_bytes(8);
        return reply;
    });
    auto result = packs(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    ASSERT_EQ(result->packs.size(), 3u);
    EXPECT_EQ(result->packs[0].pack.icon, "data:image/png;base64,iVBORw0KGgo=");
    EXPECT_EQ(result->packs[1].pack.icon, png_data_url(png_bytes(9)));
    EXPECT_EQ(result->packs[2].pack.icon, png_data_url(png_bytes(10)));
}

// With no packs the selection is the empty id, which is what the settings already hold on the
// second call. The file is removed before each call, so finding it afterwards proves that it was
// written again and not just left over.
TEST_F(PacksTest, AnEmptyListSelectsNothingAndRewritesTheSettingsEveryTime) {
    backend.set_packs("[]");
    for (int call = 0; call < 2; ++call) {
        std::filesystem::remove(app::settings_path(sandbox.data_dir()));
        auto result = packs(*state);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->packs.empty());
        EXPECT_EQ(result->selected, "");
        EXPECT_EQ(json::dump_compact(*result), R"({"packs":[],"selected":""})");
        ASSERT_TRUE(settings_file_exists()) << call;
        EXPECT_EQ(settings_on_disk().pack, "");
    }
}

TEST_F(PacksTest, ASelectedPackThatIsListedIsLeftAlone) {
    backend.set_packs(list_of({pack_json("main"), pack_json("creative")}));
    auto local = make_state(backend.base_url());
    app::Settings settings = local->settings_snapshot();
    settings.pack = "creative";
    ASSERT_TRUE(app::apply_settings(*local, settings).ok());
    // Whatever the step above wrote is taken away, so a file found after the call could only come
    // from packs.
    std::filesystem::remove(app::settings_path(sandbox.data_dir()));

    auto result = packs(*local);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->selected, "creative");
    EXPECT_EQ(ids(*result), (std::vector<std::string>{"main", "creative"}));
    EXPECT_FALSE(settings_file_exists()) << "settings.json is not touched";
}

// "bad.id" comes first in the reply but is dropped, so the selection moves from "gone" to "main".
// The memory size differs from the pack on purpose: it must come through the correction unchanged.
TEST_F(PacksTest, AStaleSelectionBecomesTheFirstListedPackInMemoryAndOnDisk) {
    backend.set_packs(list_of({pack_json("bad.id"), pack_json("main"), pack_json("creative")}));
    app::Settings settings = state->settings_snapshot();
    settings.pack = "gone";
    settings.memoryMb = 6144;
    ASSERT_TRUE(app::apply_settings(*state, settings).ok());

    auto result = packs(*state);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->selected, "main");
    EXPECT_EQ(state->settings_snapshot().pack, "main");
    app::Settings written = settings_on_disk();
    EXPECT_EQ(written.pack, "main");
    EXPECT_EQ(written.memoryMb, 6144u);
}

// A save_settings that lands while packs is on its way is never undone: the
// correction writes the settings in force and changes only their pack.
TEST_F(PacksTest, TheCorrectionKeepsASaveThatHappenedMeanwhile) {
    // The save runs inside the backend's handler, after packs has started and before it sees the
    // list. It stores a pack that is not listed, which forces a correction. Had packs worked from
    // settings copied at its start, the 2048 would be overwritten here.
    backend.script("GET", "/v1/launcher/packs", [&](const test::RecordedRequest&) {
        app::Settings saved = state->settings_snapshot();
        saved.memoryMb = 2048;
        saved.pack = "removed";
        EXPECT_TRUE(app::apply_settings(*state, saved).ok());
        return json_reply(200, list_of({pack_json("main")}));
    });
    auto result = packs(*state);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->selected, "main");
    app::Settings in_force = state->settings_snapshot();
    EXPECT_EQ(in_force.pack, "main");
    EXPECT_EQ(in_force.memoryMb, 2048u);
    // Compares the whole record, so a field that differs between file and memory fails too, not
    // just the pack or the memory size.
    EXPECT_EQ(settings_on_disk(), in_force);
}

// A directory with something in it stands where settings.json belongs, so the file can neither be
// opened for writing nor put in its place. The selection in memory must stay empty, or it would
// differ from what the next start reads from disk.
TEST_F(PacksTest, ASettingsFileThatCannotBeWrittenFailsAndChangesNothingInMemory) {
    backend.set_packs(list_of({pack_json("main")}));
    std::filesystem::create_directories(app::settings_path(sandbox.data_dir()) / "blocker");
    auto result = packs(*state);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    EXPECT_EQ(state->settings_snapshot().pack, "");
}

// A pack counts as installed when its own directory holds an entry named .zo-zazerede.json. The
// default pack uses games itself and the others games/instances/ plus their id, so the entry
// directly in games marks only the default pack, and creative has none. The game directory is set
// as a full path, but dir comes back with the home directory shortened to "~".
TEST_F(PacksTest, InstalledAndDirFollowTheInstanceDirectories) {
    backend.set_packs(list_of({pack_json("main"), pack_json("creative"), pack_json("default")}));
    app::Settings settings = state->settings_snapshot();
    settings.gameDir = (sandbox.home() / "games").string();
    settings.pack = "main";
    ASSERT_TRUE(app::apply_settings(*state, settings).ok());
    // An empty state file counts, and so does any kind of entry.
    sandbox.write_file(sandbox.home() / "games/instances/main/.zo-zazerede.json", "");
    std::filesystem::create_directories(sandbox.home() / "games/.zo-zazerede.json");

    auto result = packs(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    ASSERT_EQ(result->packs.size(), 3u);
    EXPECT_TRUE(result->packs[0].installed);
    EXPECT_EQ(result->packs[0].dir, "~/games/instances/main");
    EXPECT_FALSE(result->packs[1].installed);
    EXPECT_EQ(result->packs[1].dir, "~/games/instances/creative");
    EXPECT_TRUE(result->packs[2].installed);
    EXPECT_EQ(result->packs[2].dir, "~/games");
}

// The reply has its keys in reverse and one unknown key, so the order of the result cannot come
// from the input. The pack's own keys come first, then installed and dir, and selected follows the
// list. Java is filled in as 21, and the unknown key is gone.
TEST_F(PacksTest, TheResultKeepsItsKeyOrder) {
    backend.set_packs(
        R"([{"icon":"/v1/files/i.png","size":5,"mods":1,"version":"2","game":{"neoforge":"n","minecraft":"m"},)"
        R"("description":"d","name":"N","id":"main","extra":true}])");
    backend.set_file("/v1/files/i.png", png_bytes(8));
    auto result = packs(*state);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(
        json::dump_compact(*result),
        R"({"packs":[{"id":"main","name":"N","description":"d","game":{"minecraft":"m","neoforge":"n","java":21},)"
        R"("version":"2","mods":1,"size":5,"icon":"data:image/png;base64,iVBORw0KGgo=","installed":false,)"
        R"("dir":")" +
            app::display_home_path(sandbox.data_dir() / "game" / "instances" / "main") +
            R"("}],"selected":"main"})");
}

}  // namespace
}  // namespace lkl::api
