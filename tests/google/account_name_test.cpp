#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/commands.h"
#include "sign_in_fixture.h"
#include "support/files.h"

namespace lkl::google::testing {
namespace {

using namespace std::string_literals;

// A backend may give a player any name, a NUL included. Every command that
// answers the account answers it whole, and a sign-in keeps it in the
// session as it came; only play refuses such a name (the play tests).
class AccountNames : public SignInTest {
  protected:
    AccountNames() {
        backend.add_user(
            test::FakeUser{name, "alex@example.org", "secret", "uuid-alex", std::nullopt, false});
        backend.add_google_identity("id-new", name);
        api::register_backend_commands(dispatcher);
        register_google_commands(dispatcher, options);
        dispatcher.set_state(state);
    }

    // Signed in as a sign-in leaves it: a session the backend accepts, stored.
    void sign_in() {
        app::Session session{backend.issue_session(name), 4102444800, name, state->backend_url()};
        ASSERT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
        state->set_session(session);
    }

    const std::string name = "Al\0ex"s;
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
};

TEST_F(AccountNames, ANameWithANulIsAnsweredWhole) {
    const std::string account =
        R"({"name":"Al\u0000ex","email":"alex@example.org","uuid":"uuid-alex","skin":null})";
    struct Row {
        std::string command;
        std::string args;
        std::function<void()> arrange;
        // The account answered; and whether the command signs the player in.
        std::string answer;
        bool signs_in;
    };
    std::vector<Row> rows{
        {"login", R"({"login":"alex@example.org","password":"secret"})", [] {}, account, true},
        {"register_confirm", R"({"email":"bob@example.org","code":"123456"})",
         [&] {
             auto started = test::call_command(
                 dispatcher, "register_start",
                 R"({"name":"Bo\u0000b","email":"bob@example.org","password":"pw"})");
             ASSERT_TRUE(started.resolved) << started.json;
         },
         R"({"name":"Bo\u0000b","email":"bob@example.org","uuid":"uuid-Bo\u0000b","skin":null})",
         true},
        {"google_login", "{}", [] {}, account, true},
        {"account", "{}", [&] { sign_in(); }, account, false},
        {"set_skin", R"({"png":"iVBORw0KGgo=","slim":true})", [&] { sign_in(); },
         R"({"name":"Al\u0000ex","email":"alex@example.org","uuid":"uuid-alex",)"
         R"("skin":{"png":"iVBORw0KGgo=","slim":true}})",
         false},
        {"clear_skin", "{}", [&] { sign_in(); }, account, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        app::clear_session(*state);
        row.arrange();

        app::Answer answer = test::call_command(dispatcher, row.command, row.args);
        browser.join();
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(answer.json, row.answer);
        if (!answer.resolved || !row.signs_in)
            continue;
        // The name stored is the account's, NUL and all, and reads back so.
        std::string stored = nlohmann::json::parse(row.answer).at("name").get<std::string>();
        ASSERT_TRUE(state->stored_session());
        EXPECT_EQ(state->stored_session()->name, stored);
        std::string escaped = nlohmann::json(stored).dump();
        EXPECT_NE(
            test::read_all(app::session_path(sandbox.data_dir())).find(R"("name":)" + escaped),
            std::string::npos);
        auto loaded = app::load_session(sandbox.data_dir(), state->backend_url(), 0);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->name, stored);
    }
}

}  // namespace
}  // namespace lkl::google::testing
