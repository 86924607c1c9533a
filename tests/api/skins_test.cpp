/*
 * Checks how player_skin, set_skin and clear_skin talk to a fake backend: which requests leave,
 * what they carry, and which replies become a picture, an account or an error. Reading a skin goes
 * out without a token and turns a refusal or failure into an empty result. Changing one needs a
 * session: a PUT or DELETE goes out first, then the account is read again and becomes the answer.
 * A test prepares the backend, makes the call and then looks at the request log, so those steps
 * must keep their order.
 */
#include "api/skins.h"

#include <gtest/gtest.h>

#include "api/backend.h"
#include "api/picture.h"
#include "core/text.h"
#include "fixture.h"

namespace lkl::api {
namespace {

using test::Framing;
using test::json_reply;
using test::png_bytes;
using test::Reply;
using testing::BackendTest;

TEST_F(BackendTest, PlayerSkinSendsOnlyValidNames) {
    // The rows sent show the limits: 16 characters pass and 17 do not, with ASCII letters, digits
    // and the underscore. Since a name is appended to "/v1/skins/", a name such as "../me" or
    // "a%2F" would change the path if it were let through.
    const std::pair<std::string, bool> names[] = {
        {"Steve", true},
        {"a_b", true},
        {"abcdefghijklmnop", true},
        {"0123456789_ABCDE", true},
        {"", false},
        {"abcdefghijklmnopq", false},
        {"a-b", false},
        {"a b", false},
        {"Stéve", false},
        {"../me", false},
        {"a%2F", false},
        {"a\nb", false},
    };
    for (const auto& [name, sent] : names) {
        // Emptied for each name, so the count of 1 or 0 below belongs to this name alone.
        backend.clear_log();
        // The result is empty for good and bad names alike; only the request log tells a name
        // refused locally from one the backend has no skin for.
        EXPECT_FALSE(player_skin(*state, name)) << "the fake backend has no skins yet";
        auto log = backend.requests();
        EXPECT_EQ(log.size(), sent ? 1u : 0u) << name;
        // EXPECT goes on after a wrong count, so the log must be checked for being empty before
        // its first entry is read.
        if (sent && !log.empty()) {
            EXPECT_EQ(log[0].target, "/v1/skins/" + name);
            EXPECT_FALSE(log[0].header("Authorization"));
        }
    }
}

// One scripted reply, and whether player_skin must turn it into a picture.
struct PictureCase {
    const char* label;
    Reply reply;
    bool accepted;
};

// GoogleTest finds this overload through the namespace of PictureCase and prints the label instead
// of a dump of the struct's bytes.
void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << c.label;
}

// Labels the body as image/png whatever it holds, so in the rows below a refusal comes from the
// bytes, their number, the status or the transfer, not from the content type.
Reply picture(std::string bytes, Framing framing = Framing::content_length) {
    Reply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = std::move(bytes);
    reply.framing = framing;
    return reply;
}

// Sets a Content-Length that need not match the body, such as 65537 over 100 bytes.
Reply declared(std::string bytes, std::string length) {
    Reply reply = picture(std::move(bytes));
    reply.headers.push_back({"Content-Length", std::move(length)});
    // The declared length is a lie here, so the connection must end the body.
    reply.close = true;
    return reply;
}

class SkinPicture : public BackendTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SkinPicture, PassesOnlyPngsWithinTheLimit) {
    const PictureCase& c = GetParam();
    backend.script("GET", "/v1/skins/Steve", c.reply);
    auto url = player_skin(*state, "Steve");
    // A refused picture has no value to read, so the case ends here before url is dereferenced.
    if (!c.accepted) {
        EXPECT_FALSE(url) << c.label;
        return;
    }
    ASSERT_TRUE(url) << c.label;
    // The expected text is built from the scripted body itself, so a picture cut short or altered
    // on its way would show.
    EXPECT_EQ(*url, "data:image/png;base64," + base64_encode(c.reply.body));
}

// A PNG signature has 8 bytes, so 8 pass and 7 do not; at the other end 65536 bytes pass and 65537
// do not. The upper limit is tried with each framing because without a length, or in chunks, the
// size is known only as the body arrives. The JPEG row is sent as image/png, so its bytes alone
// must give it away.
INSTANTIATE_TEST_SUITE_P(
    Limits, SkinPicture,
    ::testing::Values(
        PictureCase{"8 signature bytes", picture(png_bytes(8)), true},
        PictureCase{"exactly 65536 bytes", picture(png_bytes(65536)), true},
        PictureCase{"exactly 65536 bytes, no length",
                    picture(png_bytes(65536), Framing::close_delimited), true},
        PictureCase{"exactly 65536 bytes, chunked", picture(png_bytes(65536), Framing::chunked),
                    true},
        PictureCase{"7 bytes", picture(png_bytes(7)), false},
        PictureCase{"65537 bytes", picture(png_bytes(65537)), false},
        PictureCase{"65537 bytes, no length", picture(png_bytes(65537), Framing::close_delimited),
                    false},
        PictureCase{"65537 bytes, chunked", picture(png_bytes(65537), Framing::chunked), false},
        PictureCase{"a JPEG", picture("\xFF\xD8\xFF\xE0" + std::string(100, 'j')), false},
        PictureCase{"signature with one byte wrong",
                    picture("\x89PNG\r\n\x1A\x0B" + std::string(10, 'x')), false},
        PictureCase{"empty body", picture(""), false},
        PictureCase{"a 404 with a PNG body",
                    [] {
                        // These bytes would pass with a good status; the 404 alone must refuse
                        // them.
                        Reply r = picture(png_bytes(100));
                        r.status = 404;
                        return r;
                    }(),
                    false},
        PictureCase{"a body that breaks off",
                    [] {
                        // The part that arrives starts with a valid signature and is within the
                        // limit, so only noticing the early end keeps half a picture from being
                        // accepted.
                        Reply r = picture(png_bytes(1000));
                        r.drop_after = 500;
                        return r;
                    }(),
                    false},
        PictureCase{"a declared length of 65537 is refused unread",
                    declared(png_bytes(100), "65537"), false}));

TEST_F(BackendTest, PlayerSkinWithoutAnyBackendIsNull) {
    // One state has an address where nothing listens, the other has no address at all; both end in
    // the same empty result as a player without a skin.
    auto down = make_state("http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_FALSE(player_skin(*down, "Steve"));
    auto no_url = make_state("");
    EXPECT_FALSE(player_skin(*no_url, "Steve"));
}

TEST_F(BackendTest, SetSkinWithoutASessionSendsNothing) {
    // The unary plus turns each captureless lambda into a plain function pointer, which gives both
    // the one type that the initializer list needs.
    for (auto* run : {+[](app::AppState& s) {
                          return set_skin(s, Skin{"AA==", true});
                      },
                      +[](app::AppState& s) { return clear_skin(s); }}) {
        auto result = run(*state);
        ASSERT_FALSE(result.ok());
        // No backend was asked, yet the error equals a backend's "unauthorized" with an empty
        // message, so a caller can treat both alike.
        EXPECT_EQ(result.error(), (Error::from_backend("unauthorized", "")));
    }
    // Counting connections and not requests also rules out one that was opened without sending
    // anything.
    EXPECT_EQ(backend.server().connection_count(), 0u);
}

TEST_F(BackendTest, SetSkinUploadsTheRecordAndAnswersTheAccountReadAfterwards) {
    backend.add_user(testing::steve());
    std::string token = sign_in("Steve");
    auto result = set_skin(*state, Skin{"iVBORw0KGgo=", false});
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    EXPECT_EQ(result->skin, (Skin{"iVBORw0KGgo=", false}));

    auto puts = backend.requests_to("PUT", "/v1/launcher/me/skin");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, R"({"png":"iVBORw0KGgo=","slim":false})");
    EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer " + token);
    auto log = backend.requests();
    // Two entries mean one upload and one read, in this order; an account read before the upload
    // could still show the old skin.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].path, "/v1/launcher/me");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer " + token);
}

TEST_F(BackendTest, SetSkinSendsThePictureTextAsGiven) {
    backend.add_user(testing::steve());
    sign_in("Steve");
    // The text is neither trimmed nor checked as base64 before it is sent; a refusal is left to
    // the backend.
    ASSERT_TRUE(set_skin(*state, Skin{" not base64 ", true}).ok());
    EXPECT_EQ(backend.requests_to("PUT", "/v1/launcher/me/skin")[0].body,
              R"({"png":" not base64 ","slim":true})");
}

TEST_F(BackendTest, ClearSkinSendsDeleteWithoutBody) {
    auto user = testing::steve();
    // The account starts with a skin, so the empty one in the answer shows that the removal took
    // effect before the account was read.
    user.skin_png = "AA==";
    backend.add_user(user);
    std::string token = sign_in("Steve");
    auto result = clear_skin(*state);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    EXPECT_FALSE(result->skin);
    auto deletes = backend.requests_to("DELETE", "/v1/launcher/me/skin");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_TRUE(deletes[0].body.empty());
    EXPECT_FALSE(deletes[0].header("Content-Type"));
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer " + token);
}

// Both requests behind a change can meet the 401. Whichever does, the session must leave the state
// and the disk, or the next start would load the refused token again.
TEST_F(BackendTest, SkinChangesForgetTheSessionOnTheBackendsUnauthorized) {
    struct Case {
        const char* label;
        const char* method;
        const char* failing_path;
    };
    const Case cases[] = {
        {"set_skin, the upload", "PUT", "/v1/launcher/me/skin"},
        {"set_skin, the account read", "GET", "/v1/launcher/me"},
        {"clear_skin, the removal", "DELETE", "/v1/launcher/me/skin"},
        {"clear_skin, the account read", "GET", "/v1/launcher/me"},
    };
    for (const Case& c : cases) {
        // Each row gets its own backend and state, because the row before ended its session.
        test::FakeBackend local;
        local.add_user(testing::steve());
        auto local_state = make_state(local.base_url());
        std::string token = local.issue_session("Steve");
        // The session names the same address as local_state and is put both on disk and in the
        // state, since both places are checked after the call.
        app::Session session{token, 4102444800, "Steve", local.base_url()};
        ASSERT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
        local_state->set_session(session);
        local.fail(c.method, c.failing_path, 401, "unauthorized", "expired");

        // The label also chooses the call: a text starting with "set_skin" uploads, another one
        // removes. Rewording a label can therefore change what its row tests.
        bool is_set = std::string_view(c.label).starts_with("set_skin");
        auto result =
            is_set ? set_skin(*local_state, Skin{"AA==", false}) : clear_skin(*local_state);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error(), (Error::from_backend("unauthorized", "expired"))) << c.label;
        EXPECT_FALSE(local_state->stored_session()) << c.label;
        EXPECT_FALSE(session_file_exists()) << c.label;
    }
}

TEST_F(BackendTest, OtherSkinFailuresKeepTheSession) {
    backend.add_user(testing::steve());
    std::string token = sign_in("Steve");
    backend.script("PUT", "/v1/launcher/me/skin",
                   json_reply(400, R"({"error":"bad_skin","message":"m"})"));
    auto refused = set_skin(*state, Skin{"AA==", false});
    EXPECT_EQ(refused.error(), (Error::from_backend("bad_skin", "m")));
    EXPECT_EQ(backend.count("GET", "/v1/launcher/me"), 0u)
        << "a failed upload leaves the account unread";

    // A 401 with an empty body lacks the backend's error object, so it counts as a network error
    // and leaves the session alone, unlike the 401 with the code "unauthorized" in the test
    // before.
    backend.script("DELETE", "/v1/launcher/me/skin", json_reply(401, ""));
    auto plain = clear_skin(*state);
    EXPECT_EQ(plain.error(), (new_error(ErrorCode::network, "HTTP 401 Unauthorized")));
    EXPECT_EQ(state->stored_session()->session, token);
    EXPECT_TRUE(session_file_exists());
}

}  // namespace
}  // namespace lkl::api
