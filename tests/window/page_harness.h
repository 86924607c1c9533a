#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "shell/context.h"
#include "shell/web_shell.h"
#include "support/sandbox.h"

const lkl::shell::AssetTable& window_test_page();

namespace lkl::test {

// The shell in this process, with a test page of tests/window/page/ as its
// start page and the real dispatcher behind it. The page runs its checks and
// reports each through the command "report"; "done" ends the run.
class PageTest : public ::testing::Test {
  protected:
    struct Report {
        bool ok;
        std::string detail;
    };

    void SetUp() override;
    void TearDown() override;

    // Creates the shell and the dispatcher for `page`, with the application
    // state of the sandbox. Tests add their commands after this.
    void open(const std::string& page);
    // Shows the window and runs the loop until the page says done, or the time
    // limit passes (which fails the test).
    void run(std::chrono::seconds limit = std::chrono::seconds(90));
    // Runs the loop until `condition` holds or the limit passes; false then.
    bool run_until(const std::function<bool()>& condition,
                   std::chrono::seconds limit = std::chrono::seconds(60));

    // Every named check was reported, and reported as passed.
    void expect_passed(const std::vector<std::string>& names);

    Sandbox sandbox;
    std::unique_ptr<shell::WebShell> shell;
    std::unique_ptr<app::Dispatcher> dispatcher;
    std::map<std::string, Report> reports;
    bool done = false;
    bool started = false;
};

}  // namespace lkl::test
