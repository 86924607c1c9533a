/*
 * Calls the backend commands by name through a dispatcher and compares the JSON the page would
 * receive, key order included. The fixture registers the commands and hands the dispatcher the
 * same state that BackendTest ties to its test backend, so a session made by one call is there for
 * the next. An Answer tells whether the call resolved or was rejected, and carries the value or
 * the error as JSON.
 */
#include "api/commands.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "support/command_call.h"
#include "support/fake_shell.h"

namespace lkl::api {
namespace {

// The commands as the page calls them: by name, with a JSON object of
// arguments, answered once from their own task.
class BackendCommands : public testing::BackendTest {
  protected:
    // The base fixture and the members below are built before this body runs, so both state and
    // dispatcher exist here.
    BackendCommands() {
        register_backend_commands(dispatcher);
        dispatcher.set_state(state);
    }

    app::Answer call(const std::string& name, const std::string& args = "{}") {
        return test::call_command(dispatcher, name, args);
    }

    // Has to be declared before dispatcher, which takes it at construction: members are built in
    // this order and destroyed in reverse.
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
};

// The steps build on each other through the stored session, so their order matters. Being signed
// out is no error: account then answers null.
TEST_F(BackendCommands, ASignInFlowAsThePageRunsIt) {
    test::fill_demo_world(backend);
    EXPECT_EQ(call("account").json, "null");

    auto wrong = call("login", R"({"login":"Steve","password":"nope"})");
    EXPECT_FALSE(wrong.resolved);
    EXPECT_EQ(
        wrong.json,
        R"({"backend":true,"code":"invalid_credentials","message":"Неверный логин или пароль"})");

    // The spaces around the login do not prevent the sign-in, and the answer carries the plain
    // name.
    auto signed_in = call("login", R"({"login":" Steve ","password":"secret"})");
    ASSERT_TRUE(signed_in.resolved) << signed_in.json;
    EXPECT_TRUE(
        signed_in.json.starts_with(R"({"name":"Steve","email":"steve@example.org","uuid":)"));
    // The sign-in and a later account call must describe the account in the same JSON. This also
    // covers the uuid, which the prefix check above leaves open.
    EXPECT_EQ(call("account").json, signed_in.json);

    // Both skin commands answer with the whole account, whose last key is skin, so checking the
    // end of the text is enough.
    auto skin = call("set_skin", R"({"png":"iVBORw0KGgo=","slim":true})");
    ASSERT_TRUE(skin.resolved) << skin.json;
    EXPECT_TRUE(skin.json.ends_with(R"("skin":{"png":"iVBORw0KGgo=","slim":true}})"));
    auto cleared = call("clear_skin");
    EXPECT_TRUE(cleared.json.ends_with(R"("skin":null})"));

    EXPECT_EQ(call("logout").json, "null");
    EXPECT_EQ(call("account").json, "null");
    // Signing out must also remove the file, or the session would outlive the launcher's run.
    EXPECT_FALSE(session_file_exists());
}

// Starting a registration gives null and no account; the account comes with the confirmation. The
// reset follows because it needs an address that is registered by then.
TEST_F(BackendCommands, RegistrationAndResetAnswerNull) {
    auto started =
        call("register_start", R"({"name":"Alex","email":"alex@example.org","password":"pw"})");
    EXPECT_TRUE(started.resolved);
    EXPECT_EQ(started.json, "null");
    auto confirmed = call("register_confirm", R"({"email":"alex@example.org","code":"123456"})");
    ASSERT_TRUE(confirmed.resolved) << confirmed.json;
    EXPECT_EQ(confirmed.json,
              R"({"name":"Alex","email":"alex@example.org","uuid":"uuid-Alex","skin":null})");
    EXPECT_EQ(call("reset_start", R"({"email":"alex@example.org"})").json, "null");
    EXPECT_EQ(
        call("reset_confirm", R"({"email":"alex@example.org","code":"123456","password":"n"})")
            .json,
        "null");
}

TEST_F(BackendCommands, ArgumentsThatAreMissingOrNotTextsNeverReachTheBackend) {
    // The arguments are read in the page's order, so the first bad one is named.
    struct Case {
        const char* name;
        const char* args;
        // The argument the message must name. With several missing the first in order counts:
        // register_start with just a password lacks name and email, and name is reported.
        const char* key;
    };
    const Case calls[] = {
        {"login", "{}", "login"},
        {"login", R"({"login":"Steve"})", "password"},
        {"login", R"({"login":1,"password":"p"})", "login"},
        {"register_start", R"({"password":"p"})", "name"},
        {"register_start", R"({"name":"a","email":"b"})", "password"},
        {"register_confirm", R"({"code":"c"})", "email"},
        {"register_confirm", R"({"email":"a","code":null})", "code"},
        {"reset_start", "{}", "email"},
        {"reset_confirm", R"({"password":"p","code":"c"})", "email"},
        {"reset_confirm", R"({"email":"a","code":"c","password":false})", "password"},
        {"player_skin", R"({"name":5})", "name"},
        {"set_skin", R"({"slim":true})", "png"},
        {"set_skin", R"({"png":"AA=="})", "slim"},
        {"set_skin", R"({"png":"AA==","slim":"yes"})", "slim"},
    };
    for (const auto& [name, args, key] : calls) {
        auto answer = call(name, args);
        EXPECT_FALSE(answer.resolved) << name << args;
        // The answer is a JSON string, hence the opening quote. The text after the command name
        // depends on what was wrong with the argument, so the check stops there.
        std::string named = "\"invalid args `" + std::string(key) + "` for command `" + name + "`";
        EXPECT_TRUE(answer.json.starts_with(named)) << name << args << " -> " << answer.json;
    }
    EXPECT_EQ(backend.server().connection_count(), 0u);
}

// Two kinds of command differ when the backend fails: server_status and player_skin fall back to
// an empty result, while backend_config and packs pass the error on to the page.
TEST_F(BackendCommands, ToleranceAndResultShapes) {
    test::fill_demo_world(backend);
    auto skin = call("player_skin", R"({"name":"Steve"})");
    // A skin comes as a data URL that an image can use directly; the base64 text starts with the
    // PNG signature.
    EXPECT_TRUE(skin.json.starts_with("\"data:image/png;base64,iVBORw0KGg"))
        << skin.json.substr(0, 40);
    EXPECT_EQ(call("player_skin", R"({"name":"Nobody"})").json, "null");
    // A name with spaces gives null as well, the same as an unknown player.
    EXPECT_EQ(call("player_skin", R"({"name":"no such name"})").json, "null");

    auto status = call("server_status");
    EXPECT_TRUE(status.resolved);
    // A server that is offline still has its entry, with no players, zeros for the counts and null
    // for the next restart.
    EXPECT_EQ(status.json,
              R"([{"id":"main","online":true,"players":["Steve","Alex"],"count":2,"max":100,)"
              R"("nextRestart":4102444800},{"id":"creative","online":false,"players":[],"count":0,)"
              R"("max":0,"nextRestart":null}])");

    EXPECT_EQ(call("backend_config").json, R"({"allowRegister":true,"googleClientId":null})");

    auto packs = call("packs");
    ASSERT_TRUE(packs.resolved) << packs.json;
    EXPECT_TRUE(packs.json.starts_with(R"({"packs":[{"id":"main","name":"Основной")"));
    EXPECT_TRUE(packs.json.ends_with(R"(],"selected":"main"})"));

    test::Reply down;
    down.status = 503;
    // From here on each request gets a bare 503, so the four calls below show what the page sees
    // during an outage. With no ApiError in the body, the message is made from the status.
    backend.script_everything(down);
    EXPECT_EQ(call("server_status").json, "[]");
    EXPECT_EQ(call("player_skin", R"({"name":"Steve"})").json, "null");
    EXPECT_EQ(call("backend_config").json,
              R"({"backend":false,"code":"network","message":"HTTP 503 Service Unavailable"})");
    EXPECT_EQ(call("packs").json,
              R"({"backend":false,"code":"network","message":"HTTP 503 Service Unavailable"})");
}

}  // namespace
}  // namespace lkl::api
