#include "download/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace lkl::download {
namespace {

TEST(Progress, JsonKeepsKeyOrderAndEscapesTheDetail) {
    Progress start{Stage::account, 0, 0, ""};
    EXPECT_EQ(progress_json_text(start), R"({"stage":"account","done":0,"total":0,"detail":""})");

    Progress line{Stage::neoforge, 18446744073709551615ull, 7, "say \"hi\" \\ привет"};
    EXPECT_EQ(progress_json_text(line),
              "{\"stage\":\"neoforge\",\"done\":18446744073709551615,\"total\":7,"
              "\"detail\":\"say \\\"hi\\\" \\\\ привет\"}");
}

TEST(Progress, InvalidUtf8InTheDetailIsReplacedNotThrown) {
    Progress line{Stage::neoforge, 0, 0, std::string("a\xff") + "b"};
    EXPECT_EQ(progress_json_text(line),
              "{\"stage\":\"neoforge\",\"done\":0,\"total\":0,\"detail\":\"a\xEF\xBF\xBD"
              "b\"}");
}

TEST(Progress, CopiesOfTheCallbackShareOneCallable) {
    std::vector<Progress> seen;
    ProgressCallback callback([&seen](Progress progress) { seen.push_back(std::move(progress)); });
    ProgressCallback copy = callback;
    callback(Progress{Stage::java, 1, 2, {}});
    copy(Progress{Stage::mods, 3, 4, {}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Progress{Stage::java, 1, 2, {}}));
    EXPECT_EQ(seen[1], (Progress{Stage::mods, 3, 4, {}}));

    ProgressCallback silent;
    silent(Progress{});  // drops the report
    EXPECT_FALSE(silent);
}

}  // namespace
}  // namespace lkl::download
