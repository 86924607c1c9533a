#include "update/check.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "support/loopback_server.h"

namespace lkl::update::testing {
namespace {

constexpr const char* update_path = "/v1/launcher/update/linux-x86_64";

std::string offer_body(const std::string& version) {
    nlohmann::ordered_json body;
    body["version"] = version;
    body["files"] = nlohmann::ordered_json::array();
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
        if (row.reply)
            world.backend.script("GET", update_path, *row.reply);
        auto answer = world.call("check_update");
        EXPECT_TRUE(answer.resolved) << row.name;
        EXPECT_EQ(answer.json, "null") << row.name;
    }
}

TEST_F(CheckUpdate, AnswersNullWhenTheBackendCannotBeReached) {
    app::Settings settings = app::default_settings();
    settings.backendUrl = "http://127.0.0.1:" + std::to_string(test::closed_port());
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

TEST_F(CheckUpdate, AfterAnUpdatesRestartTheOfferIsNotAutomatic) {
    world.backend.set_update("linux-x86_64", offer_body("0.3.0"));
    world.sandbox.env().set("LKL_UPDATED", "");
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":false})");
}

TEST_F(CheckUpdate, IgnoresTheBusyFlag) {
    world.backend.set_update("linux-x86_64", offer_body("0.3.0"));
    world.state->busy->store(true);
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":true})");
}

// The probe is written only once a newer version is known: a stale one stays
// untouched otherwise.
TEST_F(CheckUpdate, ProbesTheProgramFolderOnlyForANewerVersion) {
    fs::path probe = world.program().string() + ".probe";
    world.sandbox.write_file(probe, "stale");
    world.backend.set_update("linux-x86_64", offer_body("0.2.3"));
    EXPECT_EQ(world.call("check_update").json, "null");
    EXPECT_EQ(read_bytes(probe), "stale");
    world.backend.set_update("linux-x86_64", offer_body("0.3.0"));
    EXPECT_EQ(world.call("check_update").json, R"({"version":"0.3.0","automatic":true})");
    EXPECT_FALSE(fs::exists(probe));
}

TEST_F(CheckUpdate, AsksForThisPlatformWithoutTheSession) {
    app::Session session{world.backend.issue_session("Steve"), 4102444800, "Steve",
                         world.state->backend_url()};
    world.state->set_session(session);
    world.call("check_update");
    auto requests = world.backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, update_path);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace lkl::update::testing
