#pragma once

#include <string>
#include <string_view>

namespace lkl::test {

// Lower-case hex digests of a test's bytes, as a server would publish them.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace lkl::test
