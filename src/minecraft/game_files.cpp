/*
 * Supplies the installer's empty profile text and shortens its output lines for display.
 */
#include "minecraft/game_files.h"

#include "core/text.h"

namespace lkl::minecraft {

std::string_view empty_launcher_profiles() {
    return R"({"profiles":{}})";
}

std::string first_120_chars(std::string_view line) {
    return first_chars(line, 120);
}

}  // namespace lkl::minecraft
