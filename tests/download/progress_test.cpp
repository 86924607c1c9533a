#include "download/progress.h"

#include <gtest/gtest.h>

#include <utility>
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
    // The callable counts its own calls: copies that held copies of it would
    // each count from one.
    std::vector<std::pair<int, Stage>> seen;
    ProgressCallback callback([&seen, calls = 0](Progress progress) mutable {
        seen.emplace_back(++calls, progress.stage);
    });
    ProgressCallback copy = callback;
    ProgressCallback assigned;
    assigned = copy;
    callback(Progress{Stage::java, 1, 2, {}});
    copy(Progress{Stage::mods, 3, 4, {}});
    assigned(Progress{Stage::assets, 5, 6, {}});
    EXPECT_EQ(seen, (std::vector<std::pair<int, Stage>>{
                        {1, Stage::java}, {2, Stage::mods}, {3, Stage::assets}}));

    ProgressCallback silent;
    silent(Progress{});  // drops the report
    EXPECT_FALSE(silent);
}

}  // namespace
}  // namespace lkl::download
