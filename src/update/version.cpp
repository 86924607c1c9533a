/*
 * Reads versions as lists of numbers and compares the lists, so 0.10.0 comes after 0.9.9 although
 * its text sorts before it.
 */
#include "update/version.h"

#include "core/text.h"

namespace lkl::update {

std::vector<std::uint64_t> parse_version(std::string_view text) {
    text = trim_unicode_whitespace(text);
    while (text.starts_with('v'))
        text.remove_prefix(1);

    std::vector<std::uint64_t> numbers;
    while (true) {
        std::size_t end = text.find_first_of(".-+");
        std::string_view part = text.substr(0, end);
        std::optional<std::uint64_t> value = parse_decimal(part);
        // "1..2" stops at the empty second part and gives just 1.
        if (!value)
            break;
        numbers.push_back(*value);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return numbers;
}

bool is_newer_version(std::string_view offered, std::string_view current) {
    // An offered text without a leading number gives an empty list, which is greater than no other
    // list, so it is not newer.
    return parse_version(offered) > parse_version(current);
}

}  // namespace lkl::update
