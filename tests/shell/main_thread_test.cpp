#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "shell/event_queue.h"
#include "shell/main_queue.h"
#include "shell/main_window.h"
#include "shell/page_bridge.h"
#include "shell/page_view.h"

namespace lkl::shell {
namespace {

// The shell's parts as the shell holds them, before a window or a view: each
// call below then touches nothing of GTK's, so only the thread it comes from
// tells right from wrong.
struct Parts {
    EventQueue events;
    PageView page{events};
    PageBridge bridge{page};
    MainWindow window;
};

struct PartCall {
    const char* name;
    std::function<void(Parts&)> call;
    // What the debug build's message names.
    const char* part;
};

void PrintTo(const PartCall& c, std::ostream* out) {
    *out << c.name;
}

void on_another_thread(const std::function<void()>& body) {
    std::thread(body).join();
}

class OffTheMainThread : public ::testing::TestWithParam<PartCall> {};

TEST_P(OffTheMainThread, EndsTheProgramInADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "a release build checks no thread";
#endif
    const PartCall& c = GetParam();
    // The call is fine on the thread the program started on...
    Parts parts;
    c.call(parts);
    // ... and ends the program from any other.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(on_another_thread([&] {
                     Parts off;
                     c.call(off);
                 }),
                 std::string(c.part) + " used off the main thread");
}

INSTANTIATE_TEST_SUITE_P(
    Parts, OffTheMainThread,
    ::testing::Values(
        PartCall{"page_delivers_events", [](Parts& p) { p.page.deliver_events(); },
                 "the page view"},
        PartCall{"page_reads_its_state", [](Parts& p) { (void)p.page.ready(); }, "the page view"},
        PartCall{"page_lets_its_view_go", [](Parts& p) { p.page.release_view(); }, "the page view"},
        PartCall{"bridge_closes", [](Parts& p) { p.bridge.close(); }, "the page bridge"},
        PartCall{"window_hides", [](Parts& p) { p.window.hide(); }, "the main window"},
        PartCall{"window_is_destroyed", [](Parts& p) { p.window.destroy_quietly(); },
                 "the main window"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OffTheMainThread, WhetherAWindowExistsIsAskedFromAnyThread) {
    Parts parts;
    bool exists = true;
    on_another_thread([&] { exists = parts.window.exists(); });
    EXPECT_FALSE(exists);
}

TEST(MainThread, IsTheThreadTheProgramStartedOn) {
    EXPECT_TRUE(on_main_thread());
    bool elsewhere = true;
    on_another_thread([&] { elsewhere = on_main_thread(); });
    EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace lkl::shell
