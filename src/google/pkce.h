#pragma once

// The proof key of one sign-in (RFC 7636, method S256): the browser carries
// only the challenge, and only the token exchange shows the verifier, so an
// authorization code caught on its way back is useless to anyone else.

#include <string>
#include <string_view>

#include "core/result.h"

namespace lkl::google {

// 32 bytes of the system's cryptographic random source as 43 base64url
// characters without padding. Fails ("internal") only when the random source
// does; nothing predictable is ever handed out instead.
Result<std::string> random_token();

// base64url without padding of the SHA-256 of the verifier's bytes.
std::string code_challenge(std::string_view verifier);

}  // namespace lkl::google
