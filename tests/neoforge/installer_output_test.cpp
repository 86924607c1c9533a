/*
 * Feeds raw installer output to InstallerOutput in pieces and compares the trimmed lines it
 * reports with those it keeps. Pieces go in one by one, then finish() must be called to release a
 * last line without a line break. Blank lines are neither reported nor kept.
 */
#include "neoforge/installer_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stage_fixture.h"

namespace lkl::neoforge {
namespace {

// The output as the pipe may cut it: lines across pieces, a "\r\n" split in
// two, a letter split between its bytes, and a last line without "\n".
TEST(InstallerOutput, LinesAcrossPiecesAndTheLastWithoutALineBreak) {
    struct Row {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::string> details;
    };
    std::vector<Row> rows{
        {"one piece", {"a\nb\n"}, {"a", "b"}},
        {"split lines", {"fir", "st\nsec", "ond\n"}, {"first", "second"}},
        {"split CRLF", {"first\r", "\nsecond\r\n"}, {"first", "second"}},
        {"split letter", {"\xD0", "\x96\n"}, {"\xD0\x96"}},
        {"last line without a line break", {"first\nlast"}, {"first", "last"}},
        {"only blanks", {"\n \n\t\r\n"}, {}},
        {"nothing", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::RecordedProgress reports;
        InstallerOutput output(reports.callback());
        for (const std::string& piece : row.pieces)
            output.feed(piece);
        // For "first\nlast", feed() can complete only "first"; "last" comes out here.
        output.finish();
        std::vector<std::string> details;
        for (const auto& report : reports.all()) {
            // Installer lines carry no counts, so both numbers stay 0 and only the detail differs.
            EXPECT_EQ(report.stage, download::Stage::neoforge);
            EXPECT_EQ(report.done, 0u);
            EXPECT_EQ(report.total, 0u);
            details.push_back(report.detail);
        }
        EXPECT_EQ(details, row.details);
        // With "first" and "second" the expected text is "first\nsecond", without a trailing line
        // break; with no lines it is empty.
        std::string joined;
        for (const std::string& detail : row.details)
            joined += (joined.empty() ? "" : "\n") + detail;
        EXPECT_EQ(output.last_lines(), joined);
    }
}

}  // namespace
}  // namespace lkl::neoforge
