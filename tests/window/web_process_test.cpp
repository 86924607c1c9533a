#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "page_harness.h"
#include "support/processes.h"

namespace lkl::test {
namespace {

// The shell's page in this process, with the reason of each end of its web
// process.
class WebProcessEndTest : public PageTest {
  protected:
    void watch() {
        WebKitWebView* view = shell->view();
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
                             static_cast<WebProcessEndTest*>(data)->endings.push_back(reason);
                         }),
                         this);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* test = static_cast<WebProcessEndTest*>(data);
                             if (event == WEBKIT_LOAD_STARTED && test->kill_at_next_start) {
                                 test->kill_at_next_start = false;
                                 test->kill_web_process();
                             }
                         }),
                         this);
    }

    // The view's web process is a child of this test (through the sandbox's
    // helpers); only this test's view runs one.
    void kill_web_process() {
        auto found = descendants_named(::getpid(), "WebKitWebProces");
        ASSERT_EQ(found.size(), 1u);
        ::kill(found.front(), SIGKILL);
    }

    std::vector<WebKitWebProcessTerminationReason> endings;
    // Kills the web process that the next load starts in before its page can
    // have loaded: the page comes from the app scheme of this process, which
    // answers only after the start has been reported here.
    bool kill_at_next_start = false;
};

TEST_F(WebProcessEndTest, AnEndedWebProcessGetsThePageAgainOncePerPageThatLoaded) {
    open("blank.html");
    ASSERT_TRUE(run_until([&] { return shell->page_ready(); }));
    watch();
    EXPECT_EQ(shell->start_page_loads(), 1);

    kill_web_process();
    ASSERT_TRUE(run_until([&] { return endings.size() == 1; }));
    EXPECT_EQ(endings[0], WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_EQ(shell->start_page_loads(), 2);
    ASSERT_TRUE(run_until([&] { return shell->page_ready(); }));

    // That page loaded, so the next end brings it back too. Its new web
    // process then ends before the page has loaded, and there the shell
    // stops: a page that cannot load is not loaded over and over.
    kill_at_next_start = true;
    kill_web_process();
    ASSERT_TRUE(run_until([&] { return endings.size() == 3; }));
    EXPECT_EQ(endings[2], WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_EQ(shell->start_page_loads(), 3);
    EXPECT_FALSE(shell->page_ready());
    EXPECT_TRUE(shell->has_main_window());
}

TEST_F(WebProcessEndTest, AnEndTheShellAskedForIsLeftAsItIs) {
    open("blank.html");
    ASSERT_TRUE(run_until([&] { return shell->page_ready(); }));
    watch();
    webkit_web_view_terminate_web_process(shell->view());
    ASSERT_TRUE(run_until([&] { return endings.size() == 1; }));
    EXPECT_EQ(endings[0], WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    EXPECT_EQ(shell->start_page_loads(), 1);
    EXPECT_FALSE(shell->page_ready());
}

}  // namespace
}  // namespace lkl::test
