/*
 * Wires an AppState to fake services so that google_login can be run through the dispatcher
 * against local servers only. The state opens URLs through the fake browser, and its backend and
 * Google endpoints point at loopback servers whose logs show what was sent. The constructor leaves
 * a good setup behind; a test changes replies, options or state first, then uses `call`, and looks
 * at the logs after it returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/session.h"
#include "browser.h"
#include "core/client_secret.h"
#include "core/json_write.h"
#include "google/commands.h"
#include "http/client.h"
#include "support/command_call.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::google::testing {

// The space and the slash both need escaping in a query or form, so an id sent raw would show. The
// constructor's config repeats the same text and has to change with it.
inline constexpr std::string_view client_id = "launcher id/1";

// The whole sign-in on loopback: the backend with a Google client id, a
// stand-in for Google's token endpoint that records the form, and a browser
// that comes back to the listener. Commands go through the dispatcher.
class SignInTest : public ::testing::Test {
  public:
    SignInTest() {
        backend.set_config(R"({"allowRegister":true,"googleClientId":"launcher id/1"})");
        answer_tokens(test::json_reply(200, R"({"access_token":"ya29","id_token":"id-new"})"));
        // Cleared before it is taken, so that a secret set on the machine running the tests does
        // not get in.
        sandbox.env().unset("LKL_GOOGLE_CLIENT_SECRET");
        take_client_secret_from_environment();
        state = make_state(google.url("/token"));
    }

    ~SignInTest() override { browser.join(); }

    // Takes the token URL as a parameter, so that a test can build a state whose code exchange
    // goes elsewhere.
    std::shared_ptr<app::AppState> make_state(std::string token_url) {
        app::Settings settings = app::default_settings();
        settings.backendUrl = backend.base_url();
        auto client = http::make_client(http::api_config());
        // ASSERT cannot be used in a function that returns a value, so a failure is noted here and
        // a null client is passed on below.
        EXPECT_TRUE(client.ok());
        app::AppState::Contents parts;
        parts.data_dir = sandbox.data_dir();
        parts.api_client = client.ok() ? client.value() : nullptr;
        parts.download_client = parts.api_client;
        parts.settings = std::move(settings);
        parts.services.clock = &clock;
        parts.services.open_url = browser.opener();
        parts.services.endpoints.google_authorization = google.url("/o/oauth2/v2/auth");
        parts.services.endpoints.google_token = std::move(token_url);
        return std::make_shared<app::AppState>(std::move(parts));
    }

    void answer_tokens(test::Reply reply) { google.route("POST", "/token", std::move(reply)); }

    // Builds a new shell and dispatcher each time, so only `state` and the fakes carry over
    // between calls. `options` is read here, and changes to it must come before.
    app::Answer call(const std::string& args = "{}") {
        test::FakeShell shell;
        app::Dispatcher dispatcher(shell);
        register_google_commands(dispatcher, options);
        dispatcher.set_state(state);
        app::Answer answer = test::call_command(dispatcher, "google_login", args);
        browser.join();
        return answer;
    }

    // Not filtered by path, unlike the backend's bodies below: it returns whatever reached this
    // server.
    std::vector<test::RecordedRequest> token_requests() const { return google.requests(); }
    std::vector<std::string> backend_bodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : backend.requests_to("POST", "/v1/launcher/google"))
            bodies.push_back(request.body);
        return bodies;
    }

    // A session stored before the attempt, as a password sign-in leaves it.
    app::Session store_session() {
        // The user comes first, as the session is then issued under that name.
        backend.add_user(test::FakeUser{"Steve", "steve@example.org", "secret", "uuid-steve",
                                        std::nullopt, false});
        app::Session session{backend.issue_session("Steve"), 4102444800, "Steve",
                             state->backend_url()};
        EXPECT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
        state->set_session(session);
        return session;
    }

    test::Sandbox sandbox;
    test::FakeClock clock;
    test::FakeBackend backend;
    test::LoopbackServer google;
    FakeBrowser browser;
    GoogleOptions options{.redirect_wait = std::chrono::seconds(60)};
    // Declared last and so destroyed first, since it holds the address of `clock`.
    std::shared_ptr<app::AppState> state;
};

// The page's form of a command's Error: the launcher's own, or the backend's.
inline std::string error_json(ErrorCode code, std::string_view message) {
    return json::dump_compact(new_error(code, std::string(message)));
}
inline std::string backend_error_json(std::string_view code, std::string_view message) {
    return json::dump_compact(Error::from_backend(std::string(code), std::string(message)));
}

}  // namespace lkl::google::testing
