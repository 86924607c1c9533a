/*
 * Calls the check_update command against a fake backend and compares its JSON answer as exact
 * text, so the order of the keys counts too. A test first puts an offer or a raw reply in the
 * backend, sometimes also changing settings, environment or session, then calls the command
 * through the world. Three outcomes are told apart: null, an offer that is automatic, and an offer
 * that is only announced. Every test gets a fresh world from the fixture, while calls inside one
 * test share its state and its list of requests.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "support/loopback_server.h"

namespace lkl::update::testing {
namespace {

constexpr const char* update_path = "/v1/launcher/update/linux-x86_64";

// An offer of the files named, by default just the program of this copy.
std::string offer_body(const std::string& version,
                       const std::vector<std::string>& names = {"zo-zazerede"}) {
    nlohmann::ordered_json body;
    body["version"] = version;
    // An explicit array, so that an offer without names still carries "files":[] and differs from
    // one that lacks the key.
    body["files"] = nlohmann::ordered_json::array();
    for (const auto& name : names)
        body["files"].push_back(UpdateWorld::entry({name, "bytes of " + name}));
    return body.dump();
}

using CheckUpdate = UpdateTest;

TEST_F(CheckUpdate, AnswersNullWhenNothingNewerCanBeHad) {
    const struct {
        const char* name;
        std::optional<test::Reply> reply;  // none: the backend has no update (404)
    } cases[] = {
        {"no update", std::nullopt},
        {"a backend error", test::json_reply(500, test::api_error_body("internal", "boom"))},
        {"a body that is not JSON", test::json_reply(200, "<html>")},
        {"a duplicate key", test::json_reply(200, R"({"version":"0.3.0","version":"0.4.0"})")},
        {"no version", test::json_reply(200, R"({"files":[]})")},
        {"an incomplete file entry",
         test::json_reply(200, R"({"version":"0.3.0","files":[{"path":"zo-zazerede"}]})")},
        {"the running version", test::json_reply(200, offer_body("0.2.3"))},
        {"the running version with a v", test::json_reply(200, offer_body("v0.2.3"))},
        {"an upper-case V", test::json_reply(200, offer_body("V0.3.0"))},
        {"an older version", test::json_reply(200, offer_body("0.2.2.9"))},
    };
    for (const auto& row : cases) {
        // A row without a reply scripts nothing and leaves the backend to its own answer.
        if (row.reply)
            world.backend.script("GET", update_path, *row.reply);
        auto answer = world.call("check_update");
        // Checked apart from the text: a failed check must resolve with null, not reject.
        EXPECT_TRUE(answer.resolved) << row.name;
        EXPECT_EQ(answer.json, "null") << row.name;
    }
}

TEST_F(CheckUpdate, AnswersNullWhenTheBackendCannotBeReached) {
    app::Settings settings = app::default_settings();
    settings.backendUrl = "http://127.0.0.1:" + std::to_string(test::closed_port());
    // Must succeed: with the old address the world's backend, which has no update, would give null
    // as well and the test would prove nothing.
    ASSERT_TRUE(app::apply_settings(*world.state, settings).ok());
    auto answer = world.call("check_update");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, "null");
}

TEST_F(CheckUpdate, OffersTheVersionAsTheBackendWroteIt) {
    world.backend.set_update("linux-x86_64", offer_body("v0.3.0"));
    auto answer = world.call("check_update");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, R"({"version":"v0.3.0","automatic":true})");

    world.backend.set_update("linux-x86_64", offer_body("0.2.3.1"));
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.2.3.1","automatic":true})");
}

// The copy is named zo-zazerede: an offer it could not apply, as one renamed
// by its player could not, would show the updating view at every start only
// to fail there.
TEST_F(CheckUpdate, IsAutomaticOnlyWhenTheOfferHoldsThisCopysProgramOnce) {
    // What counts is the number of entries named exactly like the program: one gives true, none or
    // two give false. The version is offered in every row, even with no files.
    const struct {
        const char* name;
        std::vector<std::string> files;
        bool automatic;
    } cases[] = {
        {"the program alone", {"zo-zazerede"}, true},
        {"the program and a library", {"libjpeg.so.62", "zo-zazerede"}, true},
        {"no files", {}, false},
        {"another program name", {"larkspire"}, false},
        {"the name in another case", {"Zo-Zazerede"}, false},
        {"the program twice", {"zo-zazerede", "zo-zazerede"}, false},
    };
    for (const auto& row : cases) {
        world.backend.set_update("linux-x86_64", offer_body("0.3.0", row.files));
        EXPECT_EQ(world.call("check_update").json,
                  std::string(R"({"version":"0.3.0","automatic":)") +
                      (row.automatic ? "true" : "false") + "}")
            << row.name;
    }
}

TEST_F(CheckUpdate, AfterAnUpdatesRestartTheOfferIsNotAutomatic) {
    world.backend.set_update("linux-x86_64", offer_body("0.3.0"));
    // Empty but set: the presence of the variable decides, not its value. The same offer is
    // automatic without it.
    world.sandbox.env().set("LKL_UPDATED", "");
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":false})");
}

TEST_F(CheckUpdate, IgnoresTheBusyFlag) {
    world.backend.set_update("linux-x86_64", offer_body("0.3.0"));
    auto playing = app::BusyClaim::take(world.state->busy, app::Busy::playing);
    // Without a claim really taken, the call below would merely repeat the idle case.
    ASSERT_TRUE(playing.ok());
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":true})");
}

// Whether this copy may replace itself is learnt without a name of its own
// in the program's folder: a player's file at the name an older launcher
// probed with is neither emptied nor removed.
TEST_F(CheckUpdate, LeavesThePlayersFilesBesideTheProgramAlone) {
    world.sandbox.write_file(world.program().string() + ".probe", "the player's notes");
    // Taken after the player's file is written, so a changed or missing note would show in the
    // comparison.
    const auto before = folder_contents(world.folder());
    // 0.2.3 takes the path that ends in null, 0.3.0 the one that ends in an offer; neither may
    // touch the folder.
    for (const char* version : {"0.2.3", "0.3.0"}) {
        world.backend.set_update("linux-x86_64", offer_body(version));
        world.call("check_update");
        EXPECT_EQ(folder_contents(world.folder()), before) << version;
    }
    // The 0.3.0 offer from the last round still stands. Being automatic, it shows the folder was
    // found fit for an update although nothing in it changed.
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":true})");
}

TEST_F(CheckUpdate, AsksForThisPlatformWithoutTheSession) {
    // Issued by this backend and tied to its address, so a missing header below cannot be put down
    // to a session meant for another server.
    app::Session session{world.backend.issue_session("Steve"), 4102444800, "Steve",
                         world.state->backend_url()};
    world.state->set_session(session);
    world.call("check_update");
    auto requests = world.backend.requests();
    // Stops the test before requests[0] is read from an empty list, and rules out a second
    // request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, update_path);
    // nullopt means the header was not sent at all, which an empty value would not satisfy.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace lkl::update::testing
