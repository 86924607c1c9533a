/*
 * Runs the launcher's backend calls against a loopback server and checks the record or Error that
 * each answer becomes. A test scripts a reply for a method and path, makes the call with the base
 * address taken from the fixture's state, and then compares the result, often along with the
 * requests or connections the server counted. Tests that need another address or other client
 * settings build a second state with make_state and leave the shared one alone. Errors are mostly
 * compared whole, so the message texts here are part of the contract.
 */
#include "api/backend.h"

#include <gtest/gtest.h>

#include <iostream>

#include "api/accounts.h"
#include "core/program.h"
#include "fixture.h"
#include "support/memory_growth.h"

namespace lkl::api {
namespace {

using test::Framing;
using test::json_reply;
using test::Reply;
using testing::BackendTest;

// Sets no headers and leaves the other Reply fields at their defaults. A reason, when given, is
// there to show that the launcher does not take it into its message.
Reply raw(int status, std::string body, std::string reason = {}) {
    Reply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.body = std::move(body);
    return reply;
}

struct StatusCase {
    const char* label;
    Reply reply;
    // None: the answer is read as the record.
    std::optional<Error> error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failing case would be printed as the bytes of the struct instead of its
// label.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.label;
}

// Builds the error the launcher makes itself, as opposed to Error::from_backend, which carries a
// code and message taken from an answer's body.
Error network(std::string message) {
    return new_error(ErrorCode::network, std::move(message));
}

// The message is not ASCII, so a matching error also shows that the backend's text arrives
// unchanged.
const std::string api_error = R"({"error":"unauthorized","message":"Войдите снова"})";
// The smallest config that reads as a record: allowRegister is required, as the "{}" case below
// shows, while googleClientId may be absent.
const std::string config = R"({"allowRegister":true})";

// WithParamInterface adds GetParam to a fixture that already derives from GoogleTest's Test;
// TestWithParam would bring in that base a second time. The leading :: selects GoogleTest's
// namespace whatever testing means inside lkl.
class StatusRule : public BackendTest, public ::testing::WithParamInterface<StatusCase> {};

// Every answer of a record read goes through the one rule; fetch_config
// stands for them all.
TEST_P(StatusRule, TurnsAnswersIntoRecordsOrErrors) {
    const StatusCase& c = GetParam();
    backend.script("GET", "/v1/launcher/config", c.reply);
    auto result = fetch_config(backend_base_url(*state));
    if (!c.error) {
        // Must be ASSERT, since the next line reads the record, which exists only when the call
        // succeeded.
        ASSERT_TRUE(result.ok()) << debug_error(result.error());
        EXPECT_TRUE(result->allow_register);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), *c.error);
    }
    EXPECT_EQ(backend.count("GET", "/v1/launcher/config"), 1u)
        << "sent exactly once, never retried";
}

// The rule the table spells out: 200 to 299 is read as the record. Any other status becomes the
// backend's own error if the body is one JSON object with error and message both texts, extra keys
// allowed and nothing after it; otherwise the message is "HTTP", the status and the launcher's own
// phrase for it, so an empty 401 gives "HTTP 401 Unauthorized". A failure before the status reads
// "error sending request", one while reading a success body "request or response body error", and
// a complete but unusable body "error decoding response body".
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusRule,
    ::testing::Values(
        StatusCase{"200 record", json_reply(200, config), std::nullopt},
        StatusCase{"201 record", json_reply(201, config), std::nullopt},
        StatusCase{"299 record", json_reply(299, config), std::nullopt},
        StatusCase{"401 ApiError", json_reply(401, api_error),
                   Error::from_backend("unauthorized", "Войдите снова")},
        StatusCase{"401 empty body", raw(401, ""), network("HTTP 401 Unauthorized")},
        StatusCase{"500 HTML page", raw(500, "<html><body>oops</body></html>"),
                   network("HTTP 500 Internal Server Error")},
        StatusCase{"599 without ApiError", raw(599, "{}"),
                   network("HTTP 599 <unknown status code>")},
        StatusCase{"server's own reason phrase is not used", raw(404, "", "Nothing To See"),
                   network("HTTP 404 Not Found")},
        StatusCase{"413 by the older registry name", raw(413, "", "Content Too Large"),
                   network("HTTP 413 Payload Too Large")},
        StatusCase{"418", raw(418, ""), network("HTTP 418 I'm a teapot")},
        StatusCase{"422 by the older registry name", raw(422, ""),
                   network("HTTP 422 Unprocessable Entity")},
        StatusCase{"300 is outside the success range", raw(300, api_error),
                   Error::from_backend("unauthorized", "Войдите снова")},
        StatusCase{"ApiError with an extra key",
                   json_reply(400, R"({"error":"e","message":"m","x":[1]})"),
                   Error::from_backend("e", "m")},
        StatusCase{"ApiError with empty texts", json_reply(409, R"({"error":"","message":""})"),
                   Error::from_backend("", "")},
        StatusCase{"ApiError without message", json_reply(400, R"({"error":"e"})"),
                   network("HTTP 400 Bad Request")},
        StatusCase{"ApiError with a number for message",
                   json_reply(400, R"({"error":"e","message":2})"),
                   network("HTTP 400 Bad Request")},
        StatusCase{"ApiError followed by text", json_reply(400, R"({"error":"e","message":"m"}x)"),
                   network("HTTP 400 Bad Request")},
        StatusCase{"error body that breaks off counts as empty",
                   [] {
                       Reply r = json_reply(503, api_error);
                       // The status is already known when the body breaks off, so the failed read
                       // is dropped and the status decides. The same break under a 200 further
                       // down is an error of its own, as there the record is lost.
                       r.drop_after = 10;
                       return r;
                   }(),
                   network("HTTP 503 Service Unavailable")},
        StatusCase{"200 without the required key", json_reply(200, "{}"),
                   network("error decoding response body")},
        StatusCase{"200 with text after the record", json_reply(200, config + " ]"),
                   network("error decoding response body")},
        StatusCase{"200 not JSON", raw(200, "<html>"), network("error decoding response body")},
        StatusCase{"200 body that breaks off",
                   [] {
                       Reply r = json_reply(200, config);
                       // The record is 22 bytes long, so stopping after 5 leaves it unfinished and
                       // the read itself fails, before any decoding.
                       r.drop_after = 5;
                       return r;
                   }(),
                   network("request or response body error")},
        StatusCase{"200 with a Content-Length shorter than the record",
                   [] {
                       Reply r = json_reply(200, config);
                       // The client stops at the announced length and gets {"all, the first five
                       // bytes. By HTTP's rules that body is complete, so the failure comes from
                       // decoding and not from reading.
                       r.headers.emplace_back("Content-Length", "5");
                       return r;
                   }(),
                   network("error decoding response body")},
        StatusCase{"200 body ending with the connection",
                   [] {
                       Reply r = json_reply(200, config);
                       // With this framing the end of the connection is the regular end of the
                       // body, so the close must not be taken for a broken answer.
                       r.framing = Framing::close_delimited;
                       return r;
                   }(),
                   std::nullopt},
        StatusCase{"200 chunked body",
                   [] {
                       Reply r = json_reply(200, config);
                       r.framing = Framing::chunked;
                       // Three bytes a chunk split the 22-byte record into eight pieces, so keys
                       // and values are cut across chunk borders and have to be joined before
                       // decoding.
                       r.chunk_size = 3;
                       return r;
                   }(),
                   std::nullopt},
        StatusCase{"connection closed before the status line",
                   [] {
                       Reply r;
                       // No status ever arrives, so this counts as a failure to send, with the
                       // same text as a refused connection or a time-out.
                       r.hang_up = true;
                       return r;
                   }(),
                   network("error sending request")}));

// The bases fail in different ways: empty, no scheme, a space in the host, and a scheme that
// parses but is not HTTP. All end in the same "builder error", which means the request could not
// even be put together.
TEST_F(BackendTest, ABaseThatIsNoUrlSendsNothing) {
    for (const char* base :
         {"", "not a url", "http://exa mple.org", "ftp://127.0.0.1", "127.0.0.1:1/x"}) {
        auto local = make_state(base);
        auto result = fetch_config(backend_base_url(*local));
        ASSERT_FALSE(result.ok()) << base;
        EXPECT_EQ(result.error(), network("builder error")) << base;
    }
    EXPECT_EQ(backend.server().connection_count(), 0u);
}

TEST_F(BackendTest, NoListenerGivesErrorSendingRequest) {
    // Nothing listens on this port, so the connection itself fails. The base is a valid URL, which
    // is why the text differs from the "builder error" above.
    auto local = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    auto result = fetch_config(backend_base_url(*local));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), network("error sending request"));
}

TEST_F(BackendTest, AnAnswerLaterThanTheTimeOutGivesErrorSendingRequest) {
    http::ClientConfig config = http::with_user_agent(http::api_config());
    // The limit is far below the 5 second delay of the reply, so the time-out comes first even on
    // a slow machine. The rest of the client keeps the API settings.
    config.total_timeout = std::chrono::milliseconds(200);
    auto local = make_state(backend.base_url(), testing::test_client(config));
    // The record is written out because the local config, the client settings, hides the JSON text
    // of the same name.
    Reply slow = json_reply(200, R"({"allowRegister":true})");
    slow.delay = std::chrono::seconds(5);
    backend.script("GET", "/v1/launcher/config", slow);
    auto result = fetch_config(backend_base_url(*local));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), network("error sending request"));
}

TEST(LauncherUrl, AppendsToTheBase) {
    // The parts are joined as they stand, with no slash added or checked, so the path has to bring
    // its own leading slash. An empty base simply leaves the path.
    EXPECT_EQ(launcher_url("https://h.example/api", "/login"),
              "https://h.example/api/v1/launcher/login");
    EXPECT_EQ(launcher_url("", "/me"), "/v1/launcher/me");
}

TEST_F(BackendTest, PathsAreAppendedToABaseWithAPathAndTrailingSlashes) {
    // All three trailing slashes have to go while the /api part stays. Otherwise the request would
    // miss the path scripted below.
    auto local = make_state(backend.base_url() + "/api///");
    backend.script("GET", "/api/v1/launcher/config", json_reply(200, config));
    auto result = fetch_config(backend_base_url(*local));
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/launcher/config");
}

TEST_F(BackendTest, RequestsCarryTheUserAgentAndNoCredentialUnlessBearer) {
    (void)fetch_config(backend_base_url(*state));
    // The session is issued for a user by name, so the user is added first. The backend then
    // answers the account request from this data, without a script.
    backend.add_user(testing::steve());
    std::string token = backend.issue_session("Steve");
    ASSERT_TRUE(fetch_account(backend_base_url(*state), token).ok());
    auto config_requests = backend.requests_to("GET", "/v1/launcher/config");
    auto me_requests = backend.requests_to("GET", "/v1/launcher/me");
    ASSERT_EQ(config_requests.size(), 1u);
    ASSERT_EQ(me_requests.size(), 1u);
    EXPECT_EQ(config_requests[0].header("User-Agent"),
              "zo-zazerede/" + std::string(launcher_version));
    EXPECT_FALSE(config_requests[0].header("Authorization"));
    EXPECT_EQ(me_requests[0].header("Authorization"), "Bearer " + token);
    // The token travels in the Authorization header alone: the query stays empty, and with no body
    // there is no Content-Type either.
    EXPECT_EQ(me_requests[0].query, "");
    EXPECT_TRUE(me_requests[0].body.empty());
    EXPECT_FALSE(me_requests[0].header("Content-Type"));
}

// A line break inside the token would end the Authorization header and start a header of the
// token's choosing. The request is refused while it is being built, hence the same "builder error"
// as for a bad base.
TEST_F(BackendTest, ATokenWithAControlCharacterIsRefusedBeforeSending) {
    for (const std::string& token :
         {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("tab\there")}) {
        auto result = fetch_account(backend_base_url(*state), token);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), network("builder error"));
    }
    EXPECT_EQ(backend.server().connection_count(), 0u);
}

TEST_F(BackendTest, FetchAccountReadsTheAccount) {
    backend.script("GET", "/v1/launcher/me",
                   json_reply(200, R"({"name":"Alex","skin":{"png":"AA=="}})"));
    auto result = fetch_account(backend_base_url(*state), "t");
    ASSERT_TRUE(result.ok());
    // Absent email and uuid read as no value, and a skin without slim reads as slim false.
    EXPECT_EQ(*result, (Account{"Alex", std::nullopt, std::nullopt, Skin{"AA==", false}}));

    // name is the one key missing here that the first answer had, and without it the account does
    // not decode.
    backend.script("GET", "/v1/launcher/me", json_reply(200, R"({"email":"a@b"})"));
    auto lacking = fetch_account(backend_base_url(*state), "t");
    ASSERT_FALSE(lacking.ok());
    EXPECT_EQ(lacking.error(), network("error decoding response body"));

    // A name is any text, a NUL included: only play refuses one.
    backend.script("GET", "/v1/launcher/me", json_reply(200, R"({"name":"Al\u0000ex"})"));
    auto with_nul = fetch_account(backend_base_url(*state), "t");
    ASSERT_TRUE(with_nul.ok()) << with_nul.error().message;
    // The explicit length 5 keeps the NUL in the expected text. Compared with the bare literal,
    // only "Al" would be expected.
    EXPECT_EQ(with_nul->name, std::string("Al\0ex", 5));
}

// The result has three outcomes: an error, success without an update, and success with one. A 404
// means there is no update and is decided before the body is looked at, so even an ApiError in it
// is ignored; other refusals follow the common rule.
TEST_F(BackendTest, FetchUpdate) {
    const std::string path = "/v1/launcher/update/linux-x86_64";
    struct Case {
        const char* label;
        Reply reply;
        std::optional<Error> error;
        // Looked at only when error is empty.
        bool has_update;
    };
    const Case cases[] = {
        {"404 is no update, even with an ApiError body", json_reply(404, api_error), std::nullopt,
         false},
        {"404 with no body", raw(404, ""), std::nullopt, false},
        {"410 with an ApiError is the backend's error",
         json_reply(410, R"({"error":"gone","message":"m"})"), Error::from_backend("gone", "m"),
         false},
        {"500 without ApiError", raw(500, "x"), network("HTTP 500 Internal Server Error"), false},
        {"200 update",
         json_reply(200, R"({"version":"0.3.0","files":[{"path":"zo-zazerede","size":3,)"
                         R"("sha256":"ab","url":"/v1/files/launcher/zo-zazerede"}]})"),
         std::nullopt, true},
        {"200 update with an incomplete file",
         json_reply(200, R"({"version":"0.3.0","files":[{"path":"a"}]})"),
         network("error decoding response body"), false},
    };
    for (const Case& c : cases) {
        backend.script("GET", path, c.reply);
        auto result = fetch_update(backend_base_url(*state), "linux-x86_64");
        if (c.error) {
            ASSERT_FALSE(result.ok()) << c.label;
            EXPECT_EQ(result.error(), *c.error) << c.label;
            continue;
        }
        ASSERT_TRUE(result.ok()) << c.label << ": " << debug_error(result.error());
        EXPECT_EQ(result->has_value(), c.has_update) << c.label;
        if (c.has_update) {
            // The first dereference opens the Result, the second the optional inside it. The
            // has_value check above only records a failure and goes on.
            EXPECT_EQ((*result)->version, "0.3.0");
            ASSERT_EQ((*result)->files.size(), 1u);
            // The url is kept as the backend sent it, a path without a host.
            EXPECT_EQ((*result)->files[0].url, "/v1/files/launcher/zo-zazerede");
        }
    }
    // An update is asked for without a session, so no token goes along.
    EXPECT_FALSE(backend.requests_to("GET", path).back().header("Authorization"));
}

// Two things must hold before the session is dropped: the error came from the backend, and its
// code is exactly "unauthorized". The launcher's own unauthorized error, another letter case or a
// trailing space all leave the user signed in.
TEST_F(BackendTest, OnlyTheBackendsExactUnauthorizedForgetsTheSession) {
    struct Case {
        Error error;
        bool forgets;
    };
    const Case cases[] = {
        {Error::from_backend("unauthorized", "x"), true},
        {new_error(ErrorCode::unauthorized, ""), false},
        {Error::from_backend("Unauthorized", "x"), false},
        {Error::from_backend("unauthorized ", "x"), false},
        {Error::from_backend("forbidden", "x"), false},
    };
    for (const Case& c : cases) {
        // Signs in anew for every row, since a row that forgets leaves no session for the next one
        // to test.
        sign_in("Steve");
        auto result = forget_session_if_unauthorized(*state, Result<int>(c.error));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error) << "the error goes on unchanged";
        EXPECT_EQ(!state->stored_session().has_value(), c.forgets)
            << c.error.code() << c.error.backend();
        // The copy in memory and the file on disk must go together. If the file stayed, the
        // refused session could come back at the next start.
        EXPECT_EQ(!session_file_exists(), c.forgets) << c.error.code() << c.error.backend();
    }
    // A success passes through as well and leaves the session in place.
    sign_in("Steve");
    EXPECT_TRUE(forget_session_if_unauthorized(*state, Result<int>(1)).ok());
    EXPECT_TRUE(state->stored_session());
}

TEST_F(BackendTest, FetchManifestEncodesThePackAndTreatsEveryFailureAsAnError) {
    backend.set_manifest("a b&c", R"({"version":"5"})");
    auto manifest = fetch_manifest(backend_base_url(*state), "a b&c");
    ASSERT_TRUE(manifest.ok()) << debug_error(manifest.error());
    EXPECT_EQ(manifest->version, "5");
    // The space becomes %20 and the & becomes %26. A bare & would end the pack parameter, and the
    // backend would look for "a b".
    EXPECT_EQ(backend.requests().back().target, "/v1/launcher/manifest?pack=a%20b%26c");
    // Unlike the update call, a pack that is not found is an error here and keeps the backend's
    // code and message.
    auto missing = fetch_manifest(backend_base_url(*state), "none");
    EXPECT_EQ(missing.error(), (Error::from_backend("not_found", "no such pack")));
}

TEST_F(BackendTest, FetchGameTokenPostsWithTheBearerAndNoBody) {
    backend.add_user(testing::steve());
    std::string session = backend.issue_session("Steve");
    auto token = fetch_game_token(backend_base_url(*state), session);
    ASSERT_TRUE(token.ok()) << debug_error(token.error());
    // Just the prefix is checked, because the rest of the token is made by the test backend.
    EXPECT_TRUE(token->token.starts_with("game-"));
    EXPECT_EQ(token->ticket, "ticket-Steve");
    auto sent = backend.requests_to("POST", "/v1/launcher/me/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session);
    EXPECT_TRUE(sent[0].body.empty());
    // This token was never issued, so the backend's own refusal has to come through unchanged.
    EXPECT_EQ(fetch_game_token(backend_base_url(*state), "stale").error(),
              (Error::from_backend("unauthorized", "session expired")));
}

// Neither the session token nor a password goes on to another server: such a
// redirect ends the request, and the other server hears nothing.
TEST_F(BackendTest, TheSessionTokenAndThePasswordNeverFollowARedirectToAnotherServer) {
    test::LoopbackServer elsewhere;
    // Answers any request with a valid account, so a redirect that was followed would show up as a
    // success and not as some other error.
    elsewhere.fallback(json_reply(200, R"({"name":"Elsewhere"})"));
    Reply moved;
    // 307 keeps the method and the body, so following it from the login would post the password
    // again to the new address.
    moved.status = 307;
    moved.headers = {{"Location", elsewhere.url("/me")}};
    backend.script("GET", "/v1/launcher/me", moved);
    backend.script("POST", "/v1/launcher/login", moved);

    auto account = fetch_account(backend_base_url(*state), "secret-token");
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error(), network("error following redirect"));
    auto signed_in = login(*state, "Steve", "secret");
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error(), network("error following redirect"));
    EXPECT_EQ(elsewhere.connection_count(), 0u);

    // A target that is not HTTP is refused too. The code alone is checked here, not the message.
    moved.headers = {{"Location", "ftp://127.0.0.1/me"}};
    backend.script("GET", "/v1/launcher/me", moved);
    auto refused = fetch_account(backend_base_url(*state), "secret-token");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "network");
}

// A backend answer that never ends, or is larger than any record, stops at
// the bound with the network error; an error status with such a body still
// reads as that status. The launcher hangs up soon after the bound, so the
// backend sends little more than it.
TEST_F(BackendTest, AnEndlessAnswerEndsWithTheNetworkError) {
    struct Row {
        int status;
        Framing framing;
        Error error;
    };
    // Neither framing announces a length, so the client cannot refuse in advance and has to count
    // what it reads.
    for (const Row& row : {
             Row{200, Framing::chunked, network("request or response body error")},
             Row{200, Framing::close_delimited, network("request or response body error")},
             Row{503, Framing::chunked, network("HTTP 503 Service Unavailable")},
         }) {
        // The byte count checked at the end of the loop has to belong to this row alone, as all
        // rows use the same path.
        backend.server().clear_log();
        Reply endless = json_reply(row.status, "[" + std::string(64 * 1024, ' '));
        endless.framing = row.framing;
        endless.endless = true;
        backend.script("GET", "/v1/launcher/config", endless);
        auto result = fetch_config(backend_base_url(*state));
        ASSERT_FALSE(result.ok()) << row.status;
        EXPECT_EQ(result.error(), row.error) << row.status;
        // The launcher stops at kLargestBodyInMemory, but the server can write somewhat more
        // before it notices the closed connection. Twice the bound leaves room for that and still
        // fails if the reading goes on.
        EXPECT_LT(backend.server().body_bytes_sent()["/v1/launcher/config"],
                  2 * http::kLargestBodyInMemory)
            << row.status;
    }
}

// Trailers without end after a whole answer end the call with the network
// error of an answer past its bound, or with the status for a refusal, and
// the launcher holds no more than the trailers' bound meanwhile; measured in
// a child of the test's own, with a client of its own.
TEST_F(BackendTest, EndlessTrailersEndTheCallWithinBoundedMemory) {
    // The first factor is 64 bits wide, so the product is computed in that type. It comes to
    // 67108864 bytes, and is both the limit given to the child and the one checked afterwards.
    constexpr std::uint64_t bound = std::uint64_t{64} * 1024 * 1024;
    struct Row {
        int status;
        Error error;
    };
    for (const Row& row : {
             Row{200, network("request or response body error")},
             Row{503, network("HTTP 503 Service Unavailable")},
         }) {
        // This body lacks allowRegister, so reading it as the answer would give "error decoding
        // response body". The expected text therefore shows that the trailers ended the call and
        // not the decoding.
        Reply reply = json_reply(row.status, R"({"googleClientId":"id"})");
        // HTTP/1.1 has trailers only after a chunked body.
        reply.framing = Framing::chunked;
        reply.endless_trailers = true;
        backend.script("GET", "/v1/launcher/config", reply);
        auto growth = test::peak_growth_in_child(
            [&] {
                // The temporary state lives until the end of this full expression, so it outlasts
                // the call that uses it.
                auto result = fetch_config(backend_base_url(*make_state(backend.base_url())));
                return result.ok() ? std::string("ok") : debug_error(result.error());
            },
            bound);
        std::cout << "peak growth against endless trailers, status " << row.status << ": "
                  << growth.peak / 1024 << " KiB\n";
        // An empty result means the child grew past the bound and has no answer to compare, so the
        // test stops before the dereference below.
        ASSERT_TRUE(growth.result) << row.status << ": grew past " << bound << " bytes";
        EXPECT_EQ(*growth.result, debug_error(row.error)) << row.status;
        EXPECT_LT(growth.peak, bound) << row.status;
    }
}

}  // namespace
}  // namespace lkl::api
