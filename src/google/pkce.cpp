/*
 * Makes a sign-in's random values and the challenge derived from a verifier, both as base64url
 * text that fits into a query unchanged.
 */
#include "google/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/text.h"

namespace lkl::google {

Result<std::string> random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return new_error(ErrorCode::internal, "no random bytes");
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string code_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // Only the bytes written are encoded: 32 for SHA-256, giving 43 characters, though the buffer
    // has room for longer digests.
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace lkl::google
