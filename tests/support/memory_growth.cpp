/*
 * Measures how far a process's resident memory rises: the kernel's peak mark is reset, the work
 * runs, and the mark is read back from /proc. Both measurements share one watcher, which polls the
 * current size and tells whether the work finished, outgrew its bound or ran out of time. In one,
 * a forked child measures itself and sends figure and result back as text; in the other, a thread
 * here drives a process that is measured from outside. The polled size serves only the cut-off;
 * finished work is judged by the kernel's peak, so a spike between two looks still counts.
 */
#include "support/memory_growth.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "support/eventually.h"
#include "support/forked_child.h"

namespace lkl::test {

namespace {

enum class Watched { done, cut, too_long };

// Looks at the process's resident size until `done` holds; gives how it
// ended.
Watched watch(pid_t pid, std::uint64_t start, std::uint64_t cut_at, std::chrono::milliseconds limit,
              const std::function<bool()>& done) {
    bool cut = false;
    bool ended = eventually(
        [&] {
            // Asked before the size, so work that has finished by this look counts as done however
            // large it grew.
            if (done())
                return true;
            auto now = status_size(pid, "VmRSS");
            // With a start of 50 MiB and a cut_at of 100 MiB, the cut comes above 150 MiB. A size
            // that cannot be read never cuts.
            cut = now && *now > start + cut_at;
            return cut;
        },
        limit, std::chrono::milliseconds(10));
    // A cut ends the wait with true as well, so it has to be tested before `ended`.
    return cut ? Watched::cut : ended ? Watched::done : Watched::too_long;
}

}  // namespace

std::optional<std::uint64_t> status_size(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon keeps a field from matching a longer name that begins the same way.
    std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(prefix))
            return std::stoull(line.substr(prefix.size())) * 1024;  // given in kB
    }
    return std::nullopt;
}

bool reset_peak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    // The stream buffers the "5", so a refusal by the kernel shows in its state only after the
    // flush.
    clear.flush();
    return static_cast<bool>(clear);
}

Growth peak_growth_in_child(const std::function<std::string()>& work, std::uint64_t cut_at,
                            std::chrono::milliseconds limit) {
    // The child starts as large as the test is now.
    std::uint64_t start = status_size(::getpid(), "VmRSS").value_or(0);
    ForkedChild child({}, [&work] {
        pid_t self = ::getpid();
        if (!reset_peak(self))
            return std::string("cannot reset the peak\n");
        std::uint64_t before = status_size(self, "VmRSS").value_or(0);
        std::string result = work();
        std::uint64_t peak = status_size(self, "VmHWM").value_or(0);
        // The growth goes first, on a line of its own. The min keeps the unsigned subtraction from
        // wrapping when the peak reads below the start.
        return std::to_string(peak - std::min(peak, before)) + "\n" + result;
    });
    Watched watched = watch(child.pid(), start, cut_at, limit, [&] {
        return child.wait_for(std::chrono::milliseconds(0)).has_value();
    });
    if (watched != Watched::done) {
        child.kill_now();
        return Growth{watched == Watched::cut ? cut_at : 0, std::nullopt};
    }
    ChildEnd end = child.wait();
    auto newline = end.output.find('\n');
    // Only digits may stand before the first newline: "4096\nok" has its first non-digit and its
    // newline both at 4 and passes, while the message about the reset starts with a letter and
    // fails. Later newlines belong to the result.
    if (!end.exited_with(0) || newline == std::string::npos ||
        end.output.find_first_not_of("0123456789") != newline)
        return Growth{0, std::nullopt};
    return Growth{std::stoull(end.output.substr(0, newline)), end.output.substr(newline + 1)};
}

Growth peak_growth_of(pid_t pid, const std::function<std::string()>& action, std::uint64_t cut_at,
                      std::chrono::milliseconds limit) {
    if (!reset_peak(pid))
        return Growth{};
    std::uint64_t start = status_size(pid, "VmRSS").value_or(0);
    std::atomic<bool> done{false};
    std::string result;
    std::thread acting([&] {
        result = action();
        // Set after the result is stored, so seeing it true means the action has returned.
        done = true;
    });
    Watched watched = watch(pid, start, cut_at, limit, [&] { return done.load(); });
    // Read before the kill, since a process that has ended no longer shows a peak.
    std::optional<std::uint64_t> peak = status_size(pid, "VmHWM");
    if (watched != Watched::done)
        ::kill(pid, SIGKILL);
    // Comes after the kill: an action still waiting on the process would otherwise hold the join.
    acting.join();
    if (watched == Watched::cut)
        return Growth{cut_at, std::nullopt};
    if (watched == Watched::too_long || !peak)
        return Growth{};
    return Growth{*peak - std::min(*peak, start), std::move(result)};
}

}  // namespace lkl::test
