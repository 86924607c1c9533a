// Every window test runs on an X server of its own. The tests run side by
// side, and on a shared screen their windows overlap: a screenshot taken
// through X would show whichever window lies on top. A private Xvfb per test
// process also keeps one test's window from taking another's pointer or focus.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/forked_child.h"

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";

class PrivateDisplay : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!std::filesystem::exists(xvfb))
            return;  // the display the tests were given, if any
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        // Xvfb writes the number of the display it took to the descriptor
        // once it accepts clients, so no free number has to be guessed. Only
        // the write end goes to it, under its own number; nothing else starts
        // a child while the tests are being set up.
        ::fcntl(ready[1], F_SETFD, 0);
        server_.emplace(
            std::vector<std::string>{xvfb, "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                     "1920x1080x24", "-nolisten", "tcp", "-noreset"},
            lkl::test::EnvChanges{}, "/dev/null");
        ::close(ready[1]);
        if (!server_->started()) {
            ::close(ready[0]);
            server_.reset();
            return;
        }
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c;
        while (::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty()) {
            TearDown();
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XAUTHORITY");
    }

    void TearDown() override {
        if (!server_)
            return;
        server_->stop();
        server_.reset();
    }

  private:
    std::optional<lkl::test::ForkedChild> server_;
};

[[maybe_unused]] ::testing::Environment* const private_display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace
