/*
 * Computes a 64 × 64 RGBA picture texel by texel and writes it out as PNG bytes by hand. The rows,
 * each led by a filter byte, are gathered in one string, wrapped in a zlib stream of stored blocks
 * and framed as chunks between header and end marker. Nothing is kept between calls.
 */
#include "support/skin_png.h"

#include <algorithm>
#include <string_view>

#include "support/crc32.h"

namespace lkl::test {

namespace {

constexpr int size = 64;

// Reducing at each step keeps both sums below 65521, so neither can overflow. Empty input gives 1;
// the single byte 97 makes both sums 98, hence 0x00620062.
std::uint32_t adler32(std::string_view bytes) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND therefore still carries the CRC of its four type bytes.
void chunk(std::string& out, std::string_view type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out, crc32(body));
}

// A zlib stream of stored blocks: no compression, so no library is needed.
std::string zlib_stored(std::string_view data) {
    std::string out = "\x78\x01";
    // Tested at the end so that empty data still gets its one final block. The picture's 64 rows
    // of 257 bytes make 16448, which fits in a single block: length bytes 40 40, complement BF BF.
    do {
        std::size_t length = std::min<std::size_t>(data.size(), 65535);
        bool last = length == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(data.substr(0, length));
        data.remove_prefix(length);
    } while (!data.empty());
    put32(out, adler32(out.substr(2)));
    return out;
}

bool inside(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// Texel colours: the face plain, two eyes a row below the face's middle, the
// outer layer transparent, everything else in the shades of a jumper, trousers
// and hair by region.
std::array<std::uint8_t, 4> texel(int x, int y) {
    if (inside(x, y, 32, 0, 32, 16) || inside(x, y, 0, 32, 56, 16) || inside(x, y, 0, 48, 16, 16) ||
        inside(x, y, 48, 48, 16, 16))
        return {0, 0, 0, 0};
    if (inside(x, y, 8, 8, 8, 8)) {
        if (y == 12 && (x == 10 || x == 13))
            return {40, 40, 90, 255};
        return {demo_skin_face[0], demo_skin_face[1], demo_skin_face[2], 255};
    }
    // One of 0, 6, 12, 18 or 24, so no sum below passes 255. At x = 1, y = 0 it is 7 % 5 * 6 = 12.
    auto shade = static_cast<std::uint8_t>(((x * 7 + y * 13) % 5) * 6);
    if (y < 16)
        return {static_cast<std::uint8_t>(90 + shade), static_cast<std::uint8_t>(60 + shade), 40,
                255};
    if (inside(x, y, 0, 16, 16, 16) || inside(x, y, 16, 48, 16, 16))
        return {50, static_cast<std::uint8_t>(60 + shade), static_cast<std::uint8_t>(140 + shade),
                255};
    return {static_cast<std::uint8_t>(30 + shade), static_cast<std::uint8_t>(150 + shade), 160,
            255};
}

}  // namespace

std::string demo_skin_png() {
    std::string rows;
    for (int y = 0; y < size; ++y) {
        rows += '\0';  // filter: none
        for (int x = 0; x < size; ++x)
            for (std::uint8_t channel : texel(x, y))
                rows += static_cast<char>(channel);
    }
    std::string header;
    put32(header, size);
    put32(header, size);
    header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace

    std::string png("\x89PNG\r\n\x1A\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib_stored(rows));
    chunk(png, "IEND", "");
    return png;
}

}  // namespace lkl::test
