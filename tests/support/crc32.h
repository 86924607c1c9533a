#pragma once

#include <cstdint>
#include <string_view>

namespace lkl::test {

// The CRC-32 of PNG chunks and ZIP entries (polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view bytes);

}  // namespace lkl::test
