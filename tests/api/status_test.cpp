/*
 * Checks the two backend reads that need no sign-in, server_status and backend_config, against a
 * fake server. They treat failure differently: server_status turns it into an empty list, whereas
 * backend_config hands the error to its caller. Neither ends the session, even when the backend
 * answers 401 with the code "unauthorized".
 */
#include "api/status.h"

#include <gtest/gtest.h>

#include "core/json_write.h"
#include "fixture.h"

namespace lkl::api {
namespace {

using test::json_reply;
using test::Reply;
using testing::BackendTest;

TEST_F(BackendTest, ServerStatusIsEmptyOnEveryFailure) {
    // A list is taken whole or not at all: in [{"id":"a"},{"count":-1}] the good first element is
    // lost with the bad second one, and text after a complete list spoils it too.
    const std::pair<const char*, Reply> cases[] = {
        {"500 with an ApiError", json_reply(500, R"({"error":"boom","message":"m"})")},
        {"200 with an object", json_reply(200, "{}")},
        {"200 with a non-object element", json_reply(200, R"([{},3])")},
        {"200 with one bad element", json_reply(200, R"([{"id":"a"},{"count":-1}])")},
        {"200 with text after the list", json_reply(200, "[] x")},
        {"200 body that breaks off",
         [] {
             // Cut off after 3 bytes, the list is no complete JSON, although the status was a good
             // one.
             Reply r = json_reply(200, R"([{"id":"a"}])");
             r.drop_after = 3;
             return r;
         }()},
        {"hang-up",
         [] {
             Reply r;
             r.hang_up = true;
             return r;
         }()},
    };
    for (const auto& [label, reply] : cases) {
        backend.script("GET", "/v1/status", reply);
        EXPECT_TRUE(server_status(*state).empty()) << label;
    }
    EXPECT_TRUE(server_status(*make_state("")).empty());
    EXPECT_TRUE(
        server_status(*make_state("http://127.0.0.1:" + std::to_string(test::closed_port())))
            .empty());
}

TEST_F(BackendTest, ServerStatusKeepsTheBackendsListAsItIs) {
    // Missing keys take their defaults, so {} equals a default ServerStatus. The unknown key
    // "future" is skipped, and the repeated id "b" stays as two entries. A nextRestart of -1 is
    // kept, while a count of -1 spoils the list in the test before.
    backend.set_status(
        R"([{},{"id":"b","online":true,"players":["x"],"count":5,"max":9,"nextRestart":-1},)"
        R"({"id":"b","future":{"a":[1]}}])");
    auto statuses = server_status(*state);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], ServerStatus{});
    EXPECT_EQ(statuses[1], (ServerStatus{"b", true, {"x"}, 5, 9, -1}));
    EXPECT_EQ(statuses[2].id, "b");
    auto log = backend.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/status");
    EXPECT_FALSE(log[0].header("Authorization"));
}

TEST_F(BackendTest, ServerStatusNeverTouchesTheSession) {
    std::string token = sign_in("Steve");
    backend.fail("GET", "/v1/status", 401, "unauthorized", "m");
    EXPECT_TRUE(server_status(*state).empty());
    EXPECT_EQ(state->stored_session()->session, token);
}

TEST_F(BackendTest, BackendConfigReadsTheOptions) {
    backend.set_config(R"({"allowRegister":true})");
    auto only_register = backend_config(*state);
    ASSERT_TRUE(only_register.ok());
    // A client id that was not sent is written as null and not left out. The order of the keys is
    // fixed as well: the second config sends googleClientId first, yet allowRegister leads in the
    // output.
    EXPECT_EQ(json::dump_compact(*only_register),
              R"({"allowRegister":true,"googleClientId":null})");

    backend.set_config(R"({"googleClientId":"id.apps.example","allowRegister":false})");
    auto with_google = backend_config(*state);
    ASSERT_TRUE(with_google.ok());
    EXPECT_EQ(json::dump_compact(*with_google),
              R"({"allowRegister":false,"googleClientId":"id.apps.example"})");
    EXPECT_FALSE(backend.requests().back().header("Authorization"));
}

TEST_F(BackendTest, BackendConfigPassesEveryFailureOn) {
    // An empty object fails because allowRegister is required; the test before shows that
    // googleClientId may be missing.
    backend.set_config("{}");
    EXPECT_EQ(backend_config(*state).error(),
              (new_error(ErrorCode::network, "error decoding response body")));
    // Without an error object in the body, the status line becomes the message of a network error.
    Reply unavailable;
    unavailable.status = 503;
    backend.script("GET", "/v1/launcher/config", unavailable);
    EXPECT_EQ(backend_config(*state).error(),
              (new_error(ErrorCode::network, "HTTP 503 Service Unavailable")));
    // Signed in only for this step: the backend's code and message are passed on unchanged, and
    // the token must still be stored afterwards.
    std::string token = sign_in("Steve");
    backend.fail("GET", "/v1/launcher/config", 401, "unauthorized", "m");
    EXPECT_EQ(backend_config(*state).error(), (Error::from_backend("unauthorized", "m")));
    EXPECT_EQ(state->stored_session()->session, token);
    auto down = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(backend_config(*down).error(),
              (new_error(ErrorCode::network, "error sending request")));
}

}  // namespace
}  // namespace lkl::api
