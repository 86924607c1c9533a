/*
 * Compares the compact JSON written for a Progress with its exact text, covering key order, number
 * range, escaping and broken UTF-8. The last test leaves JSON aside and calls one callback through
 * its copies to show that they share state.
 */
#include "download/progress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/json_write.h"

namespace lkl::download {
namespace {

TEST(Progress, JsonKeepsKeyOrderAndEscapesTheDetail) {
    Progress start{Stage::account, 0, 0, ""};
    EXPECT_EQ(json::dump_compact(start), R"({"stage":"account","done":0,"total":0,"detail":""})");

    // The count is 2^64 - 1, the largest 64-bit unsigned value, so a writer that went through a
    // double or a signed type would change its digits.
    Progress line{Stage::neoforge, 18446744073709551615ull, 7, "say \"hi\" \\ привет"};
    EXPECT_EQ(json::dump_compact(line),
              "{\"stage\":\"neoforge\",\"done\":18446744073709551615,\"total\":7,"
              "\"detail\":\"say \\\"hi\\\" \\\\ привет\"}");
}

TEST(Progress, EachStageIsWrittenAsTheNameThePageKnows) {
    const std::pair<Stage, const char*> stages[] = {
        {Stage::account, "account"},     {Stage::java, "java"},
        {Stage::minecraft, "minecraft"}, {Stage::verify, "verify"},
        {Stage::libraries, "libraries"}, {Stage::assets, "assets"},
        {Stage::neoforge, "neoforge"},   {Stage::mods, "mods"},
        {Stage::launch, "launch"},       {Stage::update, "update"},
    };
    for (const auto& [stage, name] : stages)
        EXPECT_EQ(json::dump_compact(Progress{stage, 1, 2, "d"}),
                  std::string(R"({"stage":")") + name + R"(","done":1,"total":2,"detail":"d"})");
}

TEST(Progress, InvalidUtf8InTheDetailIsReplacedNotThrown) {
    // The byte 0xFF never occurs in valid UTF-8 and comes out as EF BF BD, the replacement
    // character. The b is a literal of its own because a hex escape takes in all hex digits after
    // it.
    Progress line{Stage::neoforge, 0, 0, std::string("a\xff") + "b"};
    EXPECT_EQ(json::dump_compact(line),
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
    // Assigning over an empty callback must join the shared callable too, which makes its call
    // number 3.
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
