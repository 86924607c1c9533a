#include "update/inherited_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>

#include "support/eventually.h"
#include "support/files.h"
#include "support/forked_child.h"

namespace lkl::update {
namespace {

// The state letter of /proc/<pid>/stat; '?' once the process is gone.
char state_of(pid_t pid) {
    std::string stat = test::read_all("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A child that ends once the last writer of the pipe has closed it.
pid_t child_ending_with(const int (&pipe_ends)[2]) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[1]);
        char byte;
        while (::read(pipe_ends[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    return pid;
}

// The body runs in a process of its own, which then holds the children an
// exec would have left it: one that has ended already and one still running.
TEST(InheritedChildren, ReapsThoseThereAreAndLeavesLaterOnesToTheirOwnWait) {
    test::ChildEnd end = test::run_in_child({}, []() -> std::string {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0)
            return "no pipe";
        pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        pid_t running = child_ending_with(pipe_ends);
        ::close(pipe_ends[0]);
        if (!test::eventually([&] { return state_of(ended) == 'Z'; }))
            return "the first child does not end";

        reap_inherited_children();
        std::ostringstream said;
        said << "ended " << (test::eventually([&] { return reaped(ended); }) ? "reaped" : "left");
        // A child started afterwards, as GLib would start one, is still there
        // to be waited for by its starter once it has ended.
        pid_t later = ::fork();
        if (later == 0)
            ::_exit(7);
        test::eventually([&] { return state_of(later) == 'Z'; }, std::chrono::seconds(5));
        int status = 0;
        said << ", later " << (::waitpid(later, &status, 0) == later ? "waited" : "taken")
             << " with " << WEXITSTATUS(status);
        said << ", running " << (reaped(running) ? "gone" : "there");
        ::close(pipe_ends[1]);
        said << ", then "
             << (test::eventually([&] { return reaped(running); }) ? "reaped" : "left");
        return said.str();
    });
    EXPECT_TRUE(end.exited_with(0)) << end.output;
    EXPECT_EQ(end.output, "ended reaped, later waited with 7, running there, then reaped");
}

void no_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// It runs first thing in main, where nothing would catch a failure: without a
// thread for the reaper the children stay as they are, and the program goes on.
TEST(InheritedChildren, WithoutAThreadTheyAreLeftAndNothingIsThrown) {
    test::ChildEnd end = test::run_in_child({}, []() -> std::string {
        pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        if (!test::eventually([&] { return state_of(ended) == 'Z'; }))
            return "the child does not end";
        TaskRunner runner(no_thread);
        try {
            reap_inherited_children(runner);
        } catch (...) {
            return "thrown";
        }
        int status = 0;
        return std::string("returned, the child ") +
               (::waitpid(ended, &status, WNOHANG) == ended ? "still there" : "gone");
    });
    EXPECT_TRUE(end.exited_with(0)) << end.output;
    EXPECT_EQ(end.output, "returned, the child still there");
}

}  // namespace
}  // namespace lkl::update
