/*
 * Table-driven checks of how a version text becomes a list of numbers and how two such texts
 * compare. Both tests walk an array of rows and attach the row's text to a failure, so one bad row
 * does not hide the others. The comparison rows rest on the reading rules fixed by the first test.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace lkl::update {
namespace {

using Numbers = std::vector<std::uint64_t>;

// A part counts only when it is digits to its end: in "1.2a.3" the reading stops before "2a" and
// gives {1}, while "-" and "+" end a number as a dot does.
TEST(ParseVersion, ReadsTheLeadingNumbers) {
    const struct {
        std::string_view text;
        Numbers numbers;
    } cases[] = {
        {"0.2.3", {0, 2, 3}},
        {" \u00a0v0.3.0\u3000\t", {0, 3, 0}},
        {"vv1.2", {1, 2}},
        {"V1.2", {}},
        {"1.2.3-beta.4", {1, 2, 3}},
        {"1.2.3-4", {1, 2, 3, 4}},
        {"1.2.3+build.5", {1, 2, 3}},
        {"1..2", {1}},
        {"1.02", {1, 2}},
        {"0.2.3.", {0, 2, 3}},
        {"", {}},
        {".1", {}},
        {"1.+2", {1}},
        {"18446744073709551615.1", {18446744073709551615u, 1}},
        // 2^64 does not fit: the reading ends there, later numbers do not count.
        {"1.18446744073709551616.2", {1}},
        {"0000000000000000000000000007.1", {7, 1}},
        {"1.2a.3", {1}},
        {"1. 2", {1}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(parse_version(row.text), row.numbers) << "\"" << row.text << "\"";
}

// Text that reads as no numbers gives an empty list, which loses to {0, 2, 3}.
TEST(IsNewerVersion, ComparesNumberByNumberAndTheLongerListWins) {
    const struct {
        std::string_view offered;
        std::string_view current;
        bool newer;
    } cases[] = {
        {"0.2.3.0", "0.2.3", true}, {"0.2.3", "0.2.3.0", false}, {"0.2.10", "0.2.9", true},
        {"0.2.9", "0.2.10", false}, {"0.3", "0.2.99", true},     {"0.2.3-beta", "0.2.3", false},
        {"0.2.3", "0.2.3", false},  {"v0.2.3", "0.2.3", false},  {"0.2.3.1", "0.2.3", true},
        {"", "0.2.3", false},       {"V0.3.0", "0.2.3", false},  {"0.2.3", "", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(is_newer_version(row.offered, row.current), row.newer)
            << row.offered << " against " << row.current;
}

}  // namespace
}  // namespace lkl::update
