/*
 * Checks both directions of the bridge between page and shell as plain text, with no web view.
 * Incoming messages go through accept_bridge_message together with the page's address and a token,
 * and come out as a call or as nothing. Outgoing answers are wrapped by reply_envelope, whose
 * exact text is compared.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lkl::shell {
namespace {

struct MessageCase {
    const char* name;
    // The address of the page that sent the message, or nullopt when there is none, in which case
    // even a well-formed message is refused.
    std::optional<std::string> page;
    std::string message;
    // The call that must come out; nullopt means the message is refused.
    std::optional<BridgeCall> call;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class BridgeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessage, AcceptsOnlyTheInjectedScriptsCallsOnTheAppPage) {
    const MessageCase& c = GetParam();
    // The view points into the test parameter, which outlives the call. Both branches need the
    // same optional type, hence the explicit conversion.
    auto page = c.page ? std::optional<std::string_view>(*c.page) : std::nullopt;
    EXPECT_EQ(accept_bridge_message(page, c.message, "secret"), c.call);
}

const std::string kPage = "app://localhost/index.html";

// A message must be an array of exactly three texts: token, name, arguments. The first three cases
// pass, and they show that neither an empty name nor arguments that aren't JSON are judged here.
// Each later case spoils one thing, such as a host that merely starts with localhost or a token
// cut to "secre".
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeMessage,
    ::testing::Values(
        MessageCase{"call", kPage, R"(["secret","gallery","{}"])", BridgeCall{"gallery", "{}"}},
        MessageCase{"origin_itself", "app://localhost", R"(["secret","a","{\"x\":1}"])",
                    BridgeCall{"a", "{\"x\":1}"}},
        MessageCase{"texts_kept_as_sent", kPage, R"(["secret","","not json"])",
                    BridgeCall{"", "not json"}},
        MessageCase{"no_page", std::nullopt, R"(["secret","a","{}"])", std::nullopt},
        MessageCase{"other_origin", "https://example.org/", R"(["secret","a","{}"])", std::nullopt},
        MessageCase{"origin_as_prefix", "app://localhost.example.org/", R"(["secret","a","{}"])",
                    std::nullopt},
        MessageCase{"longer_host", "app://localhostx/index.html", R"(["secret","a","{}"])",
                    std::nullopt},
        MessageCase{"wrong_token", kPage, R"(["guess","a","{}"])", std::nullopt},
        MessageCase{"token_prefix", kPage, R"(["secre","a","{}"])", std::nullopt},
        MessageCase{"two_parts", kPage, R"(["secret","a"])", std::nullopt},
        MessageCase{"four_parts", kPage, R"(["secret","a","{}","more"])", std::nullopt},
        MessageCase{"arguments_not_a_text", kPage, R"(["secret","a",{}])", std::nullopt},
        MessageCase{"name_not_a_text", kPage, R"(["secret",1,"{}"])", std::nullopt},
        MessageCase{"object", kPage, R"({"0":"secret","1":"a","2":"{}"})", std::nullopt},
        MessageCase{"not_json", kPage, R"(["secret","a","{}")", std::nullopt},
        MessageCase{"empty", kPage, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer's JSON is put in unchanged, so "b" stays before "a". The quotes in an unknown
// command's name have to be escaped, or the envelope would not parse.
TEST(BridgeReply, EnvelopeCarriesTheAnswerAsItIs) {
    EXPECT_EQ(reply_envelope(app::Answer{true, R"({"b":1,"a":2})"}),
              R"({"resolved":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(reply_envelope(app::Answer{false, R"("invalid args")"}),
              R"({"resolved":false,"value":"invalid args"})");
    EXPECT_EQ(reply_envelope(unknown_command_answer("play \"x\"")),
              R"({"resolved":false,"value":"command play \"x\" not found"})");
}

}  // namespace
}  // namespace lkl::shell
