#include "http/form.h"

#include <gtest/gtest.h>

namespace lkl::http {
namespace {

TEST(FormEncode, KeepsOnlyTheFormAlphabet) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        // "~" stays in a query value but not in a form, and "+" must not
        // survive, or the other side would read it as a space.
        {"~+", "%7E%2B"},
        {"4/0A", "4%2F0A"},
        {"http://127.0.0.1:5", "http%3A%2F%2F127.0.0.1%3A5"},
        {"=&%", "%3D%26%25"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {std::string_view("\0\xFF", 2), "%00%FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
}

TEST(FormBody, JoinsTheFieldsInOrder) {
    Body body = form_body({{"grant_type", "authorization_code"}, {"b", ""}, {"a key", "x&y=z"}});
    EXPECT_EQ(body.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(body.bytes, "grant_type=authorization_code&b=&a+key=x%26y%3Dz");
    EXPECT_EQ(form_body({}).bytes, "");
}

}  // namespace
}  // namespace lkl::http
