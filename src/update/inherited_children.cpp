#include "update/inherited_children.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/atomic_file.h"
#include "core/fd.h"
#include "core/text.h"

namespace lkl::update {

namespace {

// waitid's id type for a process descriptor. The C library's headers leave it
// out, and declare pidfd_open without C linkage for C++.
constexpr idtype_t by_pidfd = static_cast<idtype_t>(3);

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

// The children of every thread. The exec left one thread, which took over the
// children of the threads it ended, but reading them all costs nothing.
std::vector<pid_t> children_now() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        auto listed = read_file(task.path() / "children");
        if (!listed.ok())
            continue;
        for (std::string_view word : split_unicode_whitespace(*listed)) {
            if (auto pid = parse_decimal(word))
                children.push_back(static_cast<pid_t>(*pid));
        }
    }
    return children;
}

// One thread waits for them all at once through their descriptors; a
// waitpid(-1) would also take the children the new run's libraries wait for.
void reap(std::vector<UniqueFd> children) {
    while (!children.empty()) {
        std::vector<pollfd> waiting;
        waiting.reserve(children.size());
        for (const UniqueFd& child : children)
            waiting.push_back({child.get(), POLLIN, 0});
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::vector<UniqueFd> running;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (waiting[i].revents == 0) {
                running.push_back(std::move(children[i]));
                continue;
            }
            siginfo_t ended{};
            while (::waitid(by_pidfd, children[i].get(), &ended, WEXITED) != 0 && errno == EINTR) {
            }
        }
        children = std::move(running);
    }
}

}  // namespace

void reap_inherited_children(TaskRunner& runner) {
    std::vector<UniqueFd> children;
    for (pid_t pid : children_now()) {
        // The process cannot be reaped and its number reused in between: no
        // one else waits for it.
        UniqueFd child(open_pidfd(pid));
        if (child)
            children.push_back(std::move(child));
    }
    if (children.empty())
        return;
    // A task's body must be copyable; the descriptors go with it once.
    auto owned = std::make_shared<std::vector<UniqueFd>>(std::move(children));
    (void)runner.spawn([owned] { reap(std::move(*owned)); });
}

}  // namespace lkl::update
