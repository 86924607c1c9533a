// Every window test runs on an X server of its own. The tests run side by
// side, and on a shared screen their windows overlap: a screenshot taken
// through X would show whichever window lies on top. A private Xvfb per test
// process also keeps one test's window from taking another's pointer or focus.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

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
        // once it accepts clients, so no free number has to be guessed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{xvfb,           "-displayfd", "3",   "-screen", "0",
                                      "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int spawned = posix_spawn(&server_, xvfb, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            ::close(ready[0]);
            server_ = -1;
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
        if (server_ <= 0)
            return;
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
        server_ = -1;
    }

  private:
    pid_t server_ = -1;
};

[[maybe_unused]] ::testing::Environment* const private_display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace
