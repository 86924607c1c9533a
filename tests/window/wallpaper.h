#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lkl::test {

using Colour = std::array<std::uint8_t, 3>;

// A picture that runs from `top` to `bottom`, written where the gallery of
// `pack` finds its wallpapers in the data folder `data`.
void write_wallpaper(const std::filesystem::path& data, const std::string& pack,
                     const std::string& name, const Colour& top, const Colour& bottom);

}  // namespace lkl::test
