/*
 * Drives the google_login command from end to end against fake Google, backend and browser, and
 * checks both its answer and what went over the wire. A sign-in asks the backend for its config,
 * sends the browser to Google, trades the returned code for an identity token and hands that token
 * to the backend. The tests follow this path when it succeeds, when a step of it fails, and when a
 * token kept from an earlier try lets a named call skip the browser. Request logs and the
 * browser's addresses build up within a test, so some checks clear a log first or compare counts.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <utility>

#include "core/env.h"
#include "core/text.h"
#include "sign_in_fixture.h"

namespace lkl::google::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The form as it went over the wire, values still encoded.
Fields form_fields(std::string_view body) {
    Fields fields;
    while (!body.empty()) {
        std::string_view piece = body.substr(0, body.find('&'));
        std::size_t eq = piece.find('=');
        // A piece without "=" becomes a name with an empty value: substr() up to npos takes the
        // whole piece.
        fields.emplace_back(std::string(piece.substr(0, eq)),
                            eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1)));
        // The extra one is the "&". The last piece has none after it, so the length is capped:
        // "a=1&b=2" loses 4 characters, then min(3, 4) = 3. Removing more than is there would be
        // undefined.
        body.remove_prefix(std::min(body.size(), piece.size() + 1));
    }
    return fields;
}

// Works out the S256 challenge anew from the verifier, apart from the code under test. The
// digest's 32 bytes make 43 base64url characters without padding.
std::string sha256_base64url(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return base64url_encode(std::string_view(reinterpret_cast<char*>(digest), length));
}

// The account answered for a player the backend creates during the sign-in under the name "alex".
const std::string new_player_account =
    R"({"name":"alex","email":null,"uuid":"uuid-alex","skin":null})";

TEST_F(SignInTest, AWholeSignInThroughTheBrowser) {
    backend.add_user(
        test::FakeUser{"Steve", "steve@example.org", "secret", "uuid-steve", std::nullopt, false});
    // With "id-new" tied to Steve the backend knows the player from the token alone, so no name
    // has to be chosen.
    backend.add_google_identity("id-new", "Steve");

    auto answer = call();
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json,
              R"({"name":"Steve","email":"steve@example.org","uuid":"uuid-steve","skin":null})");

    // The address the browser was sent to, parameter by parameter in order.
    ASSERT_EQ(browser.urls().size(), 1u);
    // Port, challenge and state differ from run to run, so they are read out of the address and
    // put back into the expected one. The comparison then pins the order and spelling of
    // everything else.
    const std::string url = browser.urls()[0];
    std::string port = std::to_string(browser.last_port());
    std::string challenge = url_param(url, "code_challenge");
    std::string state_param = url_param(url, "state");
    EXPECT_EQ(url, google.url("/o/oauth2/v2/auth") +
                       "?response_type=code&scope=openid%20email&code_challenge_method=S256"
                       "&client_id=launcher%20id%2F1&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                       port + "&code_challenge=" + challenge + "&state=" + state_param);
    // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 a character,
    // rounded up.
    EXPECT_EQ(state_param.size(), 43u);
    EXPECT_EQ(challenge.size(), 43u);
    ASSERT_EQ(browser.answers().size(), 1u);
    EXPECT_TRUE(browser.answers()[0].starts_with("HTTP/1.1 200 OK\r\n"));

    // The form: five fields in order, the verifier only here, no credential.
    auto exchanges = token_requests();
    ASSERT_EQ(exchanges.size(), 1u);
    const test::RecordedRequest& exchange = exchanges[0];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(exchange.header("Authorization"));
    Fields fields = form_fields(exchange.body);
    ASSERT_EQ(fields.size(), 5u) << exchange.body;
    // Taken from the form itself, so the comparison below proves only its place and name. Its
    // value is proved by hashing it to the challenge the browser carried.
    std::string verifier = fields[4].second;
    EXPECT_EQ(fields, (Fields{{"grant_type", "authorization_code"},
                              {"code", "4%2F0A+b"},
                              {"client_id", "launcher+id%2F1"},
                              {"redirect_uri", "http%3A%2F%2F127.0.0.1%3A" + port},
                              {"code_verifier", verifier}}));
    EXPECT_EQ(sha256_base64url(verifier), challenge);
    // Address and form are encoded separately, so the redirect URI is compared decoded: it has to
    // be the same URI in both.
    EXPECT_EQ(percent_decode(fields[3].second), percent_decode(url_param(url, "redirect_uri")));
    EXPECT_EQ(url.find(verifier), std::string::npos);

    // The backend got the identity token and no name; the session is stored.
    EXPECT_EQ(backend_bodies(), std::vector<std::string>{R"({"idToken":"id-new","name":null})"});
    EXPECT_FALSE(backend.requests_to("POST", "/v1/launcher/google")[0].header("Authorization"));
    ASSERT_TRUE(state->stored_session());
    EXPECT_EQ(state->stored_session()->name, "Steve");
    EXPECT_TRUE(std::filesystem::exists(app::session_path(sandbox.data_dir())));
    EXPECT_FALSE(state->pending_google_token());
    // The listener is gone with the attempt.
    EXPECT_TRUE(refuses_connections(browser.last_port()));
}

// A browser may open spare connections to the redirect address first and
// leave them silent; the way back on another connection is answered while
// they stay open, and the sign-in goes on.
TEST_F(SignInTest, SilentSpareConnectionsDoNotHoldTheSignIn) {
    backend.add_user(
        test::FakeUser{"Steve", "steve@example.org", "secret", "uuid-steve", std::nullopt, false});
    backend.add_google_identity("id-new", "Steve");
    // Set before the call, since the opener copies the count when it starts the browser's thread.
    browser.spare_connections = 2;

    auto answer = call();
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json,
              R"({"name":"Steve","email":"steve@example.org","uuid":"uuid-steve","skin":null})");
    ASSERT_EQ(browser.answers().size(), 1u);
    EXPECT_TRUE(browser.answers()[0].starts_with("HTTP/1.1 200 OK\r\n")) << browser.answers()[0];
    EXPECT_TRUE(refuses_connections(browser.last_port()));
}

// The client secret travels only in the form, and only when it is usable.
TEST_F(SignInTest, TheClientSecretJoinsTheFormWhenUsable) {
    struct Case {
        std::optional<std::string> secret;
        std::optional<std::string> sent;
    };
    // Missing, empty and non-UTF-8 secrets leave the form at five fields. The last one holds a
    // space and a slash to show the form encoding: "+" and "%2F".
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"\xFF\xFE", std::nullopt},
        {"s3 cret/x", "s3+cret%2Fx"},
    };
    backend.add_user(
        test::FakeUser{"Steve", "steve@example.org", "secret", "uuid-steve", std::nullopt, false});
    backend.add_google_identity("id-new", "Steve");
    for (const Case& c : cases) {
        // Each round then finds exactly one exchange in the log. The browser's addresses are not
        // cleared, hence the look at the last one below.
        google.clear_log();
        if (c.secret)
            sandbox.env().set("LKL_GOOGLE_CLIENT_SECRET", *c.secret);
        else
            sandbox.env().unset("LKL_GOOGLE_CLIENT_SECRET");
        // As the program does at start: from here on the secret lives only in
        // memory.
        take_client_secret_from_environment();
        // Taking the secret also removes the variable, so it has to be set again for each round
        // that wants one.
        ASSERT_EQ(get_env("LKL_GOOGLE_CLIENT_SECRET"), std::nullopt);
        auto answer = call();
        ASSERT_TRUE(answer.resolved) << answer.json;
        ASSERT_EQ(token_requests().size(), 1u);
        Fields fields = form_fields(token_requests()[0].body);
        if (c.sent) {
            // The secret comes after the five usual fields, whose order does not change.
            ASSERT_EQ(fields.size(), 6u);
            EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"client_secret", *c.sent}));
            // The address carries random tokens, so it is searched for a part
            // of the secret too long to come up by chance.
            EXPECT_EQ(browser.urls().back().find("cret"), std::string::npos);
        } else {
            EXPECT_EQ(fields.size(), 5u) << token_requests()[0].body;
        }
    }
}

// One way for a sign-in to fail. `arrange` changes the fixture before the call, `expected` is the
// whole JSON of the refusal, and `opens_browser` is false where the attempt ends before an address
// is opened.
struct OutcomeCase {
    const char* name;
    std::function<void(SignInTest&)> arrange;
    std::string expected;
    bool opens_browser = true;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class SignInOutcome : public SignInTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SignInOutcome, FailsAsItShouldAndKeepsTheStoredSession) {
    const OutcomeCase& c = GetParam();
    // Arranging comes first because a case may replace the whole state, as token_endpoint_down
    // does; a session stored earlier would stay behind in the old one.
    c.arrange(*this);
    app::Session before = store_session();

    auto answer = call();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, c.expected);
    // An opener that fails counts as one address too, as the fake browser records it before
    // failing.
    EXPECT_EQ(browser.urls().size(), c.opens_browser ? 1u : 0u);
    if (c.opens_browser) {
        EXPECT_TRUE(refuses_connections(browser.last_port()));
    }
    // The earlier session has to survive both in memory and on disk, so a failed attempt does not
    // sign the player out.
    EXPECT_EQ(state->stored_session(), before);
    EXPECT_EQ(app::load_session(sandbox.data_dir(), before.backend, 0), before);
    EXPECT_FALSE(state->pending_google_token());
}

// The names become part of the test names, so each has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInOutcome,
    ::testing::Values(
        OutcomeCase{
            "token_endpoint_refuses",
            [](SignInTest& t) {
                // The reason phrase sent is "Nope" while the expected text says "Bad Request": the
                // message is built from the status code, not from the server's words.
                t.answer_tokens(test::Reply{
                    .status = 400,
                    .reason = "Nope",
                    .body = R"({"error":"invalid_grant"})",
                });
            },
            error_json(ErrorCode::google_unavailable, "token exchange: HTTP 400 Bad Request")},
        OutcomeCase{"token_answer_not_json",
                    [](SignInTest& t) { t.answer_tokens(test::json_reply(200, "<html>")); },
                    error_json(ErrorCode::network, "error decoding response body")},
        OutcomeCase{"token_answer_without_id_token",
                    [](SignInTest& t) {
                        t.answer_tokens(test::json_reply(200, R"({"access_token":"ya29"})"));
                    },
                    error_json(ErrorCode::google_unavailable, "no id_token")},
        OutcomeCase{
            "token_answer_with_null_id_token",
            [](SignInTest& t) { t.answer_tokens(test::json_reply(200, R"({"id_token":null})")); },
            error_json(ErrorCode::google_unavailable, "no id_token")},
        OutcomeCase{"token_endpoint_down",
                    [](SignInTest& t) {
                        // Only the token endpoint moves to a closed port. The browser still goes
                        // out and comes back, and the exchange is what fails.
                        t.state = t.make_state(
                            "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/token");
                    },
                    error_json(ErrorCode::network, "error sending request")},
        OutcomeCase{"browser_cannot_open",
                    [](SignInTest& t) { t.browser.failure = "no browser here"; },
                    error_json(ErrorCode::google_unavailable, "no browser here")},
        OutcomeCase{"player_denies",
                    [](SignInTest& t) { t.browser.comes_back = FakeBrowser::Return::denied; },
                    error_json(ErrorCode::google_cancelled, "")},
        OutcomeCase{"browser_never_comes_back",
                    [](SignInTest& t) {
                        t.browser.comes_back = FakeBrowser::Return::never;
                        // Shortens the wait for a redirect that never arrives, so that the case
                        // ends after about 200 ms.
                        t.options.redirect_wait = std::chrono::milliseconds(200);
                    },
                    error_json(ErrorCode::google_cancelled, "timed out")},
        OutcomeCase{"backend_without_google",
                    [](SignInTest& t) { t.backend.set_config(R"({"allowRegister":true})"); },
                    error_json(ErrorCode::google_unavailable, "not configured"), false},
        OutcomeCase{"backend_config_fails",
                    [](SignInTest& t) {
                        // The config is asked for before the browser is opened, so a failure here
                        // leaves no address recorded.
                        t.backend.fail("GET", "/v1/launcher/config", 503, "maintenance", "later");
                    },
                    backend_error_json("maintenance", "later"), false},
        OutcomeCase{"backend_refuses_the_identity",
                    [](SignInTest& t) {
                        // By now the browser has come back and the code has been traded.
                        // "unauthorized" is not a code that keeps the token, so none may be
                        // pending afterwards.
                        t.backend.fail("POST", "/v1/launcher/google", 401, "unauthorized",
                                       "bad token");
                    },
                    backend_error_json("unauthorized", "bad token")}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(SignInTest, ANewPlayerChoosesANameWithoutASecondVisit) {
    // No identity is registered in this test, so the backend takes "id-new" for a new player and
    // asks for a name. The token stays pending for the calls that follow.
    auto refused = call();
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.json, backend_error_json("name_required", "Выберите имя игрока"));
    EXPECT_EQ(state->pending_google_token(), "id-new");

    // White space alone is a name, the empty one, not a missing name; the
    // backend refuses it and the token stays.
    auto blank = call(R"({"name":" \t "})");
    EXPECT_EQ(blank.json, backend_error_json("conflict", "Имя уже занято"));
    EXPECT_EQ(state->pending_google_token(), "id-new");

    // Only the backend's log is cleared: its checks below see the last call alone, while the
    // single address and single exchange are counted over all three calls.
    backend.clear_log();
    auto named = call(R"({"name":"  alex "})");
    ASSERT_TRUE(named.resolved) << named.json;
    EXPECT_EQ(named.json, new_player_account);
    EXPECT_EQ(backend_bodies(), (std::vector<std::string>{
                                    R"({"idToken":"id-new","name":"alex"})",
                                }));
    // A call with a kept token and a name goes straight to the backend, without asking for the
    // config again.
    EXPECT_EQ(backend.count("GET", "/v1/launcher/config"), 0u);
    EXPECT_EQ(browser.urls().size(), 1u);
    EXPECT_EQ(token_requests().size(), 1u);
    EXPECT_FALSE(state->pending_google_token());
}

TEST_F(SignInTest, OnlyTheBackendsRetryCodesKeepTheToken) {
    struct Case {
        int status;
        std::string code;
        bool kept;
    };
    // The last row has the status of a kept case but a capital letter in its code: codes are
    // matched exactly, and the status alone does not keep the token.
    const Case cases[] = {
        {409, "conflict", true}, {400, "bad_request", true}, {400, "name_required", true},
        {403, "banned", false},  {400, "Conflict", false},
    };
    for (const Case& c : cases) {
        // Puts the token in place directly, so each row starts as if an earlier try had left it,
        // whatever the row before did.
        state->set_pending_google_token("id-kept");
        backend.fail("POST", "/v1/launcher/google", c.status, c.code, "m");
        backend.clear_log();
        // Counted anew for each row, because a row that loses its token adds a visit at its end.
        std::size_t opened = browser.urls().size();

        auto answer = call(R"({"name":"bob"})");
        EXPECT_EQ(answer.json, backend_error_json(c.code, "m"));
        EXPECT_EQ(browser.urls().size(), opened) << c.code;
        EXPECT_EQ(backend_bodies(),
                  std::vector<std::string>{R"({"idToken":"id-kept","name":"bob"})"});
        EXPECT_EQ(state->pending_google_token(),
                  c.kept ? std::optional<std::string>("id-kept") : std::nullopt)
            << c.code;

        // Without a kept token a name no longer saves the visit to Google.
        if (!c.kept) {
            // The answer is not looked at; the one new address shows that the sign-in started over
            // from Google.
            call(R"({"name":"bob"})");
            EXPECT_EQ(browser.urls().size(), opened + 1) << c.code;
        }
    }
    // Neither does a kept token without a name.
    state->set_pending_google_token("id-kept");
    std::size_t opened = browser.urls().size();
    call();
    EXPECT_EQ(browser.urls().size(), opened + 1);
}

TEST_F(SignInTest, ANameWithoutAKeptTokenGoesThroughTheBrowser) {
    // The JSON parser turns the escapes into an ideographic space and a line feed. Both are
    // trimmed, so the white space cut off is not only the ASCII kind.
    auto answer = call(R"({"name":"\u3000alex\n"})");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json, new_player_account);
    EXPECT_EQ(browser.urls().size(), 1u);
    EXPECT_EQ(backend_bodies(), std::vector<std::string>{R"({"idToken":"id-new","name":"alex"})"});
}

TEST_F(SignInTest, ArgumentsAsThePageMaySendThem) {
    // A name of the wrong type is refused while the arguments are read, before the backend or the
    // browser is touched.
    auto wrong = call(R"({"name":5})");
    EXPECT_FALSE(wrong.resolved);
    EXPECT_TRUE(wrong.json.starts_with(R"("invalid args `name` for command `google_login`: )"))
        << wrong.json;
    EXPECT_TRUE(browser.urls().empty());
    EXPECT_TRUE(backend.requests().empty());

    // A missing name, a null one and an unknown key all mean that no name was given, and the
    // backend is told null each time.
    for (std::string args : {R"({})", R"({"name":null})", R"({"other":1})"}) {
        backend.clear_log();
        call(args);
        EXPECT_EQ(backend_bodies(), std::vector<std::string>{R"({"idToken":"id-new","name":null})"})
            << args;
    }
}

}  // namespace
}  // namespace lkl::google::testing
