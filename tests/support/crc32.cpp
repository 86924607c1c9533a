/*
 * Computes a CRC-32 one byte at a time from a 256-entry table that the first call builds.
 */
#include "support/crc32.h"

#include <array>

namespace lkl::test {

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    // For empty input the two inversions cancel and the result is 0.
    return c ^ 0xFFFFFFFFu;
}

}  // namespace lkl::test
