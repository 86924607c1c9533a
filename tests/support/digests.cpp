/*
 * Hashes bytes with OpenSSL's one-shot EVP call and returns the digest as lower-case hex.
 */
#include "support/digests.h"

#include <openssl/evp.h>

#include "core/text.h"

namespace lkl::test {

namespace {

std::string digest_hex(std::string_view bytes, const EVP_MD* kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    // Only the first `length` bytes were filled, 20 for SHA-1 and 32 for SHA-256.
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
    return digest_hex(bytes, EVP_sha1());
}

std::string sha256_hex(std::string_view bytes) {
    return digest_hex(bytes, EVP_sha256());
}

}  // namespace lkl::test
