// The Content-Range value of a 206 answer, from which a resumed download
// decides whether the server's bytes continue its part file. Any text may
// come; a start is only ever read from "bytes <first>-...". The input is also
// cut into three numbers that a server writes as "bytes first-last/total"
// (with the unit's case and the blanks chosen by the input too): that value
// must give the first number back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "download/file_job.h"
#include "property.h"

namespace lkl::fuzz {
namespace {

std::uint64_t take_number(std::string_view& input) {
    std::uint64_t value = 0;
    std::size_t size = std::min<std::size_t>(sizeof value, input.size());
    std::memcpy(&value, input.data(), size);
    input.remove_prefix(size);
    return value;
}

void written_by_a_server(std::string_view input) {
    if (input.empty())
        return;
    unsigned char shape = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    std::uint64_t first = take_number(input);
    std::uint64_t last = take_number(input);
    std::uint64_t total = take_number(input);
    std::string unit = "bytes";
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (shape & (1u << i))
            unit[i] = static_cast<char>(unit[i] - 'a' + 'A');
    }
    std::string_view blank = shape & 0x20 ? "\t" : " ";
    std::string value = unit + std::string(blank) + std::to_string(first) + "-" +
                        std::to_string(last) + "/" +
                        (shape & 0x40 ? std::string("*") : std::to_string(total));
    if (shape & 0x80)
        value = " " + value + "\r\n";
    auto start = download::content_range_start(value);
    require(start && *start == first, "a server's range gives its first byte", value);
}

}  // namespace
}  // namespace lkl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lkl::fuzz;
    std::string_view input = as_text(data, size);
    (void)lkl::download::content_range_start(input);
    written_by_a_server(input);
    return 0;
}
