/*
 * Checks that a known verifier gives its known challenge, and that eight fresh tokens are well
 * formed and all different.
 */
#include "google/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace lkl::google {
namespace {

// RFC 7636, Appendix B.
TEST(Pkce, ChallengeOfTheStandardsExample) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, TokensAreFreshBase64Url) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto token = random_token();
        ASSERT_TRUE(token.ok());
        // Unpadded base64 of 32 bytes: 256 bits at 6 to a character, rounded up.
        ASSERT_EQ(token->size(), 43u);
        for (char c : *token)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace lkl::google
