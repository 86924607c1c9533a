#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "page_harness.h"

namespace lkl::test {
namespace {

void count_request(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
    ++(*static_cast<std::map<std::string, int>*>(data))[webkit_uri_request_get_uri(request)];
}

// WebKit takes a preloaded file only from its memory cache, which the shell
// keeps for the start alone: a module or a font asked for a second time
// would cost the start a round trip that the preload was meant to save.
TEST_F(PageTest, APageThatPreloadsItsFilesAsksForEachOnce) {
    open("preload.html");
    ASSERT_TRUE(shell->start().ok());
    started = true;
    std::map<std::string, int> asked;
    g_signal_connect(shell->view(), "resource-load-started", G_CALLBACK(count_request), &asked);
    run();
    expect_passed({
        "the build preloads every module and font",
        "the imports ran",
        "the font shown after the first call loads",
    });
    const std::string origin(shell::app_origin);
    for (const char* path : {"/preload.html", "/preload.css", "/preload.js", "/preload_middle.js",
                             "/preload_leaf.js", "/check.js", "/fonts/test.ttf"}) {
        EXPECT_EQ(asked[origin + path], 1) << path;
    }
    for (const auto& [uri, times] : asked)
        EXPECT_EQ(times, 1) << uri;
}

}  // namespace
}  // namespace lkl::test
