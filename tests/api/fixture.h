/*
 * Gives API tests a complete setup: a sandboxed data directory, a backend answering over local
 * HTTP, a fake clock and a state wired to all three. The fixture's constructor body runs after its
 * members are built, so the backend's address is known when the first state is made. sign_in
 * changes the backend, the disk and that state together, so the three agree on one token. A test
 * that needs another address or other settings calls make_state again, and the new state shares
 * the directory and the clock with the first.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/session.h"
#include "app/settings.h"
#include "http/client.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace lkl::api::testing {

inline std::shared_ptr<http::Client> test_client(
    http::ClientConfig config = http::with_user_agent(http::api_config())) {
    auto client = http::make_client(std::move(config));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

// A sandboxed data directory, a fake backend on 127.0.0.1 and the state that a
// command sees, pointed at that backend.
class BackendTest : public ::testing::Test {
  protected:
    BackendTest() { state = make_state(backend.base_url()); }

    // One client serves both API calls and downloads. The default argument is evaluated at each
    // call, so a state made without a client gets one of its own.
    std::shared_ptr<app::AppState> make_state(
        std::string backend_url, std::shared_ptr<http::Client> client = test_client()) {
        app::Settings settings = app::default_settings();
        settings.backendUrl = std::move(backend_url);
        app::AppState::Contents contents;
        contents.data_dir = sandbox.data_dir();
        contents.api_client = client;
        contents.download_client = client;
        contents.settings = std::move(settings);
        contents.services.clock = &clock;
        return std::make_shared<app::AppState>(std::move(contents));
    }

    // Signs `name` in as finish_sign_in would have: a session the backend
    // accepts, in session.json and in the state.
    std::string sign_in(const std::string& name) {
        std::string token = backend.issue_session(name);
        app::Session session{token, 4102444800, name, state->backend_url()};
        EXPECT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
        state->set_session(session);
        // Handed back so that a test can check later that the stored session is still this one.
        return token;
    }

    bool session_file_exists() const {
        return std::filesystem::exists(app::session_path(sandbox.data_dir()));
    }

    test::Sandbox sandbox;
    test::FakeClock clock;
    test::FakeBackend backend;
    // Declared last and so released first, before the clock whose address the state was given.
    std::shared_ptr<app::AppState> state;
};

inline test::FakeUser steve() {
    return test::FakeUser{"Steve",      "steve@example.org", "secret",
                          "uuid-steve", std::nullopt,        false};
}

}  // namespace lkl::api::testing
