#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lkl::shell {
namespace {

// What the queue hands on, one "name payload" text per event.
std::vector<std::string> taken(EventQueue& queue) {
    std::vector<std::string> events;
    for (const auto& event : queue.take())
        events.push_back(event.name + " " + event.payload);
    return events;
}

// The events wait in their order until the page takes them. Past the bound
// the chattiest name gives up its oldest event, so the rare news and the last
// word of every name reach a page however long it took to load.
TEST(EventQueue, PastItsBoundTheNameWithTheMostWaitingLosesItsOldest) {
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> batches;  // pushed, then taken
        std::vector<std::string> expected;              // taken after the last batch
    } cases[] = {
        {"within the bound",
         {{"progress 1", "game 1", "progress 2", "progress 3"}},
         {"progress 1", "game 1", "progress 2", "progress 3"}},
        {"the oldest progress goes, not the older game news",
         {{"game 1", "progress 1", "progress 2", "progress 3", "progress 4", "game 2"}},
         {"game 1", "progress 3", "progress 4", "game 2"}},
        {"a name alone past the bound keeps its latest",
         {{"progress 1", "progress 2", "progress 3", "progress 4", "progress 5", "progress 6"}},
         {"progress 3", "progress 4", "progress 5", "progress 6"}},
        {"only what still waits is counted",
         {{"progress 1", "progress 2", "progress 3", "progress 4"},
          {"game 1", "game 2", "progress 5", "game 3", "progress 6"}},
         {"game 2", "progress 5", "game 3", "progress 6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventQueue queue(4);
        std::vector<std::string> last;
        for (const auto& batch : c.batches) {
            for (const auto& event : batch) {
                auto space = event.find(' ');
                queue.push(event.substr(0, space), event.substr(space + 1));
            }
            last = taken(queue);
        }
        EXPECT_EQ(last, c.expected);
        EXPECT_TRUE(taken(queue).empty()) << "taken twice";
    }
}

}  // namespace
}  // namespace lkl::shell
