// Version ordering decides whether the backend's offer replaces the running
// launcher. The input is up to three version texts, one per line. Whatever the
// texts, "newer than" must be a strict order: no text is newer than itself,
// two texts compare one way, and newer than newer is newer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "property.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lkl::fuzz;
    using lkl::update::is_newer_version;
    std::string_view input = as_text(data, size);
    std::string_view a = take_line(input);
    std::string_view b = take_line(input);
    std::string_view c = input;
    std::string texts = std::string(a) + " | " + std::string(b) + " | " + std::string(c);
    require(!is_newer_version(a, a), "no version is newer than itself", a);
    // Exactly one holds: a is newer, b is newer, or both read as the same numbers.
    bool ab = is_newer_version(a, b);
    bool ba = is_newer_version(b, a);
    bool same = lkl::update::parse_version(a) == lkl::update::parse_version(b);
    require(int(ab) + int(ba) + int(same) == 1, "two versions compare one way", texts);
    if (ab && is_newer_version(b, c))
        require(is_newer_version(a, c), "newer than newer is newer", texts);
    return 0;
}
