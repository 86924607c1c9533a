#pragma once

// A real 64 × 64 skin picture, PNG-encoded, for backends that tests and the
// fake-backend program serve: the page decodes it and draws it on the figures
// and player heads. The face (texels 8…15, 8…15) is one colour, so a test
// can tell from a head's pixels that the skin arrived.

#include <array>
#include <cstdint>
#include <string>

namespace lkl::test {

// The face's colour, red, green, blue; fully opaque.
inline constexpr std::array<std::uint8_t, 3> demo_skin_face{196, 132, 96};

// The PNG file's bytes: an 8-bit RGBA picture in uncompressed deflate blocks.
std::string demo_skin_png();

}  // namespace lkl::test
