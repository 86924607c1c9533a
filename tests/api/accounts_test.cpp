/*
 * Runs the account calls against a scripted backend and checks both ends: the requests that
 * arrive, and what is left of the session in memory and in its file. A test first adds a user or
 * scripts replies, then makes its calls and reads back the recorded requests and the state. A
 * sign-in is two requests, a POST that yields the session and a GET of the account made with it,
 * and several tests fail one of the two to pin down what survives. The rest cover when an existing
 * session is kept and when it is forgotten.
 */
#include "api/accounts.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/backend.h"
#include "core/json_write.h"
#include "fixture.h"

namespace lkl::api {
namespace {

using test::json_reply;
using test::Reply;
using testing::BackendTest;

// The error expected when the launcher itself could not get or read an answer, as opposed to
// Error::from_backend, which carries the code and message the backend sent.
Error network(std::string message) {
    return new_error(ErrorCode::network, std::move(message));
}

// A complete sign-in answer. Its token, new-token, is what tells a freshly stored session from an
// earlier one.
const std::string session_body = R"({"session":"new-token","expiresAt":4102444800,"name":"Steve"})";
const std::string account_body =
    R"({"name":"Steve","email":"steve@example.org","uuid":"u-1","skin":null})";

// One call and the POST it must produce. The call's own result is dropped in run, since only the
// request is judged here.
struct RequestCase {
    const char* label;
    std::function<void(app::AppState&)> run;
    std::string path;
    std::string body;
};

// GoogleTest prints a failing parameter through this function; without it the report would show
// the struct's raw bytes instead of the label.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.label;
}

class RequestBytes : public BackendTest, public ::testing::WithParamInterface<RequestCase> {};

// Typed texts lose Unicode white space at both ends; passwords keep theirs;
// bodies are compact with their keys in ascending byte order.
TEST_P(RequestBytes, AreExactlyTheseBytes) {
    const RequestCase& c = GetParam();
    backend.script("POST", c.path, json_reply(200, session_body));
    // Needed by the calls that go on to read the account after their POST; without a reply the
    // sign-in would meet an unplanned answer.
    backend.script("GET", "/v1/launcher/me", json_reply(200, account_body));
    c.run(*state);
    auto sent = backend.requests_to("POST", c.path);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text and not as parsed JSON, so a changed key order or an added space fails too.
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_EQ(sent[0].query, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestBytes,
    ::testing::Values(
        RequestCase{"login trims the login, not the password",
                    [](app::AppState& s) { (void)login(s, "  Steve \t", " pass word "); },
                    "/v1/launcher/login", R"({"login":"Steve","password":" pass word "})"},
        RequestCase{"login trims Unicode white space",
                    [](app::AppState& s) { (void)login(s, "\u3000\u00a0Steve\u2028\u0085", "p"); },
                    "/v1/launcher/login", R"({"login":"Steve","password":"p"})"},
        RequestCase{"login keeps inner white space and empty texts",
                    [](app::AppState& s) { (void)login(s, " a b ", ""); }, "/v1/launcher/login",
                    R"({"login":"a b","password":""})"},
        RequestCase{
            "register_start orders email, name, password",
            [](app::AppState& s) { (void)register_start(s, " Steve", "s@e.org\t", "\tpw "); },
            "/v1/launcher/register/start",
            R"({"email":"s@e.org","name":"Steve","password":"\tpw "})"},
        RequestCase{"register_confirm trims the code's line feed",
                    [](app::AppState& s) { (void)register_confirm(s, " s@e.org ", "123456\n"); },
                    "/v1/launcher/register/confirm", R"({"code":"123456","email":"s@e.org"})"},
        RequestCase{"reset_start", [](app::AppState& s) { (void)reset_start(s, "\vs@e.org\f"); },
                    "/v1/launcher/password/reset/start", R"({"email":"s@e.org"})"},
        RequestCase{
            "reset_confirm orders code, email, password",
            [](app::AppState& s) { (void)reset_confirm(s, "s@e.org", "654321\r\n", " new "); },
            "/v1/launcher/password/reset/confirm",
            R"({"code":"654321","email":"s@e.org","password":" new "})"},
        RequestCase{"texts are escaped, not altered",
                    [](app::AppState& s) { (void)login(s, "\"Ст\\ив\"", "пароль\u0001"); },
                    "/v1/launcher/login", R"({"login":"\"Ст\\ив\"","password":"пароль\u0001"})"}));

TEST_F(BackendTest, LoginStoresTheSessionAndAnswersTheAccount) {
    backend.add_user(testing::steve());
    auto account = login(*state, "steve@example.org", "secret");
    ASSERT_TRUE(account.ok()) << debug_error(account.error());
    EXPECT_EQ(json::dump_compact(*account),
              R"({"name":"Steve","email":"steve@example.org","uuid":"uuid-steve","skin":null})");

    auto stored = state->stored_session();
    ASSERT_TRUE(stored);
    // The token is checked with the backend that issued it, as this test scripts no fixed answer
    // to compare with.
    EXPECT_TRUE(backend.session_valid(stored->session));
    EXPECT_EQ(stored->name, "Steve");
    EXPECT_EQ(stored->backend, backend.base_url());
    EXPECT_EQ(stored->expiresAt, 4102444800);
    // Reading the file back with the same backend address and clock shows that memory and disk
    // hold the same session, field for field.
    auto on_disk = app::load_session(sandbox.data_dir(), backend.base_url(), clock.unix_seconds());
    EXPECT_EQ(on_disk, stored);

    // The account read carries the new token.
    auto me = backend.requests_to("GET", "/v1/launcher/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].header("Authorization"), "Bearer " + stored->session);
}

TEST_F(BackendTest, TheSessionRemembersTheBackendAddressAsTheSettingsHoldIt) {
    // The two added slashes must survive in the stored session, while the request still has to
    // reach the scripted /v1/launcher/login.
    auto local = make_state(backend.base_url() + "//");
    backend.script("POST", "/v1/launcher/login", json_reply(200, session_body));
    backend.script("GET", "/v1/launcher/me", json_reply(200, account_body));
    ASSERT_TRUE(login(*local, "Steve", "x").ok());
    EXPECT_EQ(local->stored_session()->backend, backend.base_url() + "//");
}

TEST_F(BackendTest, AFailedLoginKeepsTheSessionThatWasStored) {
    backend.add_user(testing::steve());
    // Kept to show afterwards that the session is this very one and not merely some session.
    std::string token = sign_in("Steve");
    auto result = login(*state, "Steve", "wrong");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "invalid_credentials");
    // Tells a refusal sent by the backend from an error the launcher made up itself.
    EXPECT_TRUE(result.error().backend());
    ASSERT_TRUE(state->stored_session());
    EXPECT_EQ(state->stored_session()->session, token);
    EXPECT_TRUE(session_file_exists());
}

// The same code makes account() forget the session. Here it speaks of the attempted sign-in and
// says nothing about the token already held, so three refused calls in a row must leave that token
// in place.
TEST_F(BackendTest, ABackendUnauthorizedAtSignInDoesNotForgetTheSession) {
    std::string token = sign_in("Steve");
    backend.fail("POST", "/v1/launcher/login", 401, "unauthorized", "no");
    backend.fail("POST", "/v1/launcher/register/confirm", 401, "unauthorized", "no");
    EXPECT_EQ(login(*state, "a", "b").error(), (Error::from_backend("unauthorized", "no")));
    EXPECT_EQ(register_confirm(*state, "a", "b").error(),
              (Error::from_backend("unauthorized", "no")));
    backend.fail("POST", "/v1/launcher/register/start", 401, "unauthorized", "no");
    EXPECT_EQ(register_start(*state, "n", "e", "p").error(),
              (Error::from_backend("unauthorized", "no")));
    EXPECT_EQ(state->stored_session()->session, token);
}

TEST_F(BackendTest, ASignInWhoseAccountReadFailsKeepsTheNewSession) {
    backend.script("POST", "/v1/launcher/login", json_reply(200, session_body));
    // The POST has succeeded by now and its session is stored; only the second request of the
    // sign-in is refused.
    backend.fail("GET", "/v1/launcher/me", 401, "unauthorized", "try later");
    auto result = login(*state, "Steve", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error::from_backend("unauthorized", "try later")));
    ASSERT_TRUE(state->stored_session()) << "the unauthorized rule is not applied inside a sign-in";
    EXPECT_EQ(state->stored_session()->session, "new-token");
    EXPECT_TRUE(session_file_exists());

    // With the session kept, a plain account read succeeds later and no second sign-in is needed.
    backend.script("GET", "/v1/launcher/me", json_reply(200, account_body));
    auto later = account(*state);
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->has_value());
}

// The counterpart is ASessionThatCannotBeWrittenChangesNothing, where the write fails and the
// pending token stays.
TEST_F(BackendTest, ASignInEmptiesThePendingGoogleTokenOnceTheSessionIsWritten) {
    state->set_pending_google_token("google-id-token");
    backend.script("POST", "/v1/launcher/login", json_reply(200, session_body));
    backend.script("GET", "/v1/launcher/me", json_reply(200, account_body));
    ASSERT_TRUE(login(*state, "Steve", "x").ok());
    EXPECT_FALSE(state->pending_google_token());
}

TEST_F(BackendTest, ASessionThatCannotBeWrittenChangesNothing) {
    std::string token = sign_in("Steve");
    state->set_pending_google_token("google-id-token");
    // A folder where session.json should go makes the rename fail.
    std::filesystem::remove(app::session_path(sandbox.data_dir()));
    // The file left by sign_in had to go first, because no folder can be created under a name that
    // a file holds. The entry "x" keeps the folder from being empty, so a plain rmdir could not
    // clear the way either.
    std::filesystem::create_directories(app::session_path(sandbox.data_dir()) / "x");
    backend.script("POST", "/v1/launcher/login", json_reply(200, session_body));
    auto result = login(*state, "Steve", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    // The old token in memory shows that a sign-in may change the state only after the file has
    // been written.
    EXPECT_EQ(state->stored_session()->session, token);
    EXPECT_EQ(state->pending_google_token(), "google-id-token");
    // The sign-in ends at the failed write, before the account is asked for.
    EXPECT_EQ(backend.count("GET", "/v1/launcher/me"), 0u);
}

TEST_F(BackendTest, ASignInAnswerThatIsNoSessionIsADecodingError) {
    // expiresAt is left out. A status of 200 is not enough: the record must be whole before
    // anything is stored.
    backend.script("POST", "/v1/launcher/login",
                   json_reply(200, R"({"session":"t","name":"Steve"})"));
    auto result = login(*state, "Steve", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), network("error decoding response body"));
    EXPECT_FALSE(state->stored_session());
}

TEST_F(BackendTest, RegistrationWithTheEmailedCodeSignsIn) {
    ASSERT_TRUE(register_start(*state, "Alex", "alex@example.org", "pw").ok());
    // A wrong code must not use up the registration: the right one is accepted for the same
    // address just below.
    auto wrong = register_confirm(*state, "alex@example.org", "000000");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), "invalid_code");
    EXPECT_FALSE(state->stored_session());

    // The space and line feed around the code are there to be trimmed, as when it is pasted from a
    // mail.
    auto account = register_confirm(*state, "alex@example.org", " 123456\n");
    ASSERT_TRUE(account.ok()) << debug_error(account.error());
    EXPECT_EQ(account->name, "Alex");
    EXPECT_EQ(account->email, "alex@example.org");
    EXPECT_TRUE(state->stored_session());
}

// Success rests on the status alone, 200 in one call and 202 in the other. Any attempt to decode
// these bodies would turn the result into an error and fail the test.
TEST_F(BackendTest, AnswersThatAreNotReadMayHaveAnyBody) {
    Reply broken = json_reply(200, "not json at all, and cut");
    broken.drop_after = 4;
    backend.script("POST", "/v1/launcher/register/start", broken);
    EXPECT_TRUE(register_start(*state, "n", "e", "p").ok());
    backend.script("POST", "/v1/launcher/password/reset/start", json_reply(202, "<html>"));
    EXPECT_TRUE(reset_start(*state, "e").ok());
}

TEST_F(BackendTest, PasswordResetLeavesTheStoredSessionAlone) {
    backend.add_user(testing::steve());
    std::string token = sign_in("Steve");
    ASSERT_TRUE(reset_start(*state, "steve@example.org").ok());
    ASSERT_TRUE(reset_confirm(*state, "steve@example.org", "123456", "new secret").ok());
    // Shows that the reset took effect, so the unchanged session below is not just the result of a
    // call that did nothing.
    EXPECT_EQ(backend.user("Steve")->password, "new secret");
    EXPECT_EQ(state->stored_session()->session, token);
    EXPECT_TRUE(session_file_exists());

    // A refused reset is no verdict on the session either, even with the code that ends it
    // elsewhere.
    backend.fail("POST", "/v1/launcher/password/reset/confirm", 401, "unauthorized", "m");
    EXPECT_EQ(reset_confirm(*state, "e", "c", "p").error(),
              (Error::from_backend("unauthorized", "m")));
    EXPECT_EQ(state->stored_session()->session, token);
}

TEST_F(BackendTest, LogoutTellsTheBackendThenForgets) {
    backend.add_user(testing::steve());
    std::string token = sign_in("Steve");
    logout(*state);
    auto sent = backend.requests_to("POST", "/v1/launcher/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    // The token in the header is all that logout sends: there is no body, and so no Content-Type
    // to describe one.
    EXPECT_TRUE(sent[0].body.empty());
    EXPECT_FALSE(sent[0].header("Content-Type"));
    EXPECT_FALSE(backend.session_valid(token));
    EXPECT_FALSE(state->stored_session());
    EXPECT_FALSE(session_file_exists());
}

TEST_F(BackendTest, LogoutForgetsOnlyOnceTheBackendHasAnswered) {
    sign_in("Steve");
    // Both flags start false and are set only inside the reply, so the test also fails if logout
    // sends no request at all.
    bool held_meanwhile = false;
    bool on_disk_meanwhile = false;
    // This runs while logout is still waiting for its answer, which makes it the one moment to see
    // whether the session was dropped too early.
    backend.script("POST", "/v1/launcher/logout", [&](const test::RecordedRequest&) {
        held_meanwhile = state->stored_session().has_value();
        on_disk_meanwhile = session_file_exists();
        return json_reply(204, "");
    });
    logout(*state);
    EXPECT_TRUE(held_meanwhile) << "other commands still find the session";
    EXPECT_TRUE(on_disk_meanwhile);
    EXPECT_FALSE(state->stored_session());
}

TEST_F(BackendTest, LogoutForgetsWhateverTheBackendAnswers) {
    // One answer is an error with a readable body, the other a connection closed without a reply.
    const Reply answers[] = {
        json_reply(500, R"({"error":"boom","message":"m"})"),
        [] {
            Reply r;
            r.hang_up = true;
            return r;
        }(),
    };
    for (const Reply& answer : answers) {
        // Signed in anew on each round, because the logout of the round before has removed the
        // session.
        sign_in("Steve");
        state->set_pending_google_token("kept");
        backend.script("POST", "/v1/launcher/logout", answer);
        logout(*state);
        EXPECT_FALSE(state->stored_session());
        EXPECT_FALSE(session_file_exists());
        // Logout clears the session only; a pending Google token belongs to another step and
        // stays.
        EXPECT_EQ(state->pending_google_token(), "kept");
    }
    // The third kind of failure: nothing listens on the port, so no request arrives anywhere. The
    // session is built by hand with this state's own address and put in both places that logout
    // has to clear, the file and the memory.
    auto down = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    app::Session session{"t", 4102444800, "Steve", down->backend_url()};
    ASSERT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
    down->set_session(session);
    logout(*down);
    EXPECT_FALSE(down->stored_session());
    EXPECT_FALSE(session_file_exists());
}

TEST_F(BackendTest, LogoutWithoutASessionSendsNothingAndDeletesALeftoverFile) {
    // Saved to the file but not set in the state. Logout goes by the session in memory, so it has
    // no token to send, yet the file must go all the same.
    app::Session session{"t", 4102444800, "Steve", state->backend_url()};
    ASSERT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
    logout(*state);
    // Counting connections is stricter than counting requests: not even an idle one may be opened.
    EXPECT_EQ(backend.server().connection_count(), 0u);
    EXPECT_FALSE(session_file_exists());
}

TEST_F(BackendTest, AccountWithoutASessionIsNullAndSendsNothing) {
    auto result = account(*state);
    ASSERT_TRUE(result.ok());
    // Being signed out is a normal answer, an ok result holding nothing, and not an error.
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(backend.server().connection_count(), 0u);
}

TEST_F(BackendTest, AccountAnswersTheSignedInPlayer) {
    backend.add_user(testing::steve());
    sign_in("Steve");
    auto result = account(*state);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->name, "Steve");
}

TEST_F(BackendTest, AccountForgetsTheSessionOnTheBackendsUnauthorized) {
    sign_in("Nobody");  // a token the backend does not know a user for
    auto result = account(*state);
    // The ended session is reported as signed out, just as if there had been none, so the caller
    // sees no error.
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(state->stored_session());
    EXPECT_FALSE(session_file_exists());

    // Emptied so that the count below covers the second call alone, which has no session left to
    // ask with.
    backend.clear_log();
    auto again = account(*state);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(backend.requests().size(), 0u);
}

TEST_F(BackendTest, AccountKeepsTheSessionOnOtherFailures) {
    struct Case {
        Reply reply;
        Error error;
    };
    // Only the exact code "unauthorized" in a readable error body ends a session. A bare 401 lacks
    // the body and becomes a network error; "Unauthorized" with a capital letter is a different
    // code; maintenance and an undecodable 200 say nothing about the token.
    const Case cases[] = {
        {json_reply(401, ""), network("HTTP 401 Unauthorized")},
        {json_reply(403, R"({"error":"Unauthorized","message":"m"})"),
         Error::from_backend("Unauthorized", "m")},
        {json_reply(503, R"({"error":"maintenance","message":"m"})"),
         Error::from_backend("maintenance", "m")},
        {json_reply(200, "{}"), network("error decoding response body")},
    };
    // Signed in once, outside the loop: each case needs the session the one before it left, so a
    // single wrong removal shows up.
    std::string token = sign_in("Steve");
    for (const Case& c : cases) {
        backend.script("GET", "/v1/launcher/me", c.reply);
        auto result = account(*state);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(state->stored_session()->session, token);
        EXPECT_TRUE(session_file_exists());
    }
    auto down = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    // The second state starts without a session, so it is given the one still held; otherwise
    // account would answer null without trying the closed port.
    down->set_session(state->stored_session());
    auto unreachable = account(*down);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error(), network("error sending request"));
    EXPECT_TRUE(down->stored_session());
}

}  // namespace
}  // namespace lkl::api
