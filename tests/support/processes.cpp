/*
 * Answers questions about running processes by reading /proc: who carries an argument, who
 * descends from whom, and whether one is asleep. Nothing is kept between questions; each one scans
 * afresh, and processes may come and go during a scan, so the parsers have to cope with empty or
 * short text. The two waits repeat such looks until the answer holds or the limit passes. The
 * unique sleep length is the argument by which a test can find its own processes again.
 */
#include "support/processes.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/eventually.h"
#include "support/files.h"

namespace lkl::test {

std::string unique_sleep_seconds() {
    static std::atomic<int> counter{0};
    // Process 1234 gets "97.1234100", then "97.1234101". Starting at 100 keeps the counter at
    // three digits for the first 900 calls, so the digits of two process ids cannot run together
    // into the same length.
    return "97." + std::to_string(::getpid()) + std::to_string(100 + counter++);
}

namespace {

// The state letter of /proc/<pid>/stat, after the parenthesised name.
char process_state(const std::filesystem::path& folder) {
    std::string stat = read_all(folder / "stat");
    // The last parenthesis is taken because the name may contain some itself. In "7 (sh) S 1" it
    // stands at 5 and the state at 7.
    std::size_t close = stat.rfind(')');
    // '?' stands for a process whose stat is empty or cut short, and so differs from every real
    // state letter.
    if (close == std::string::npos || close + 2 >= stat.size())
        return '?';
    return stat[close + 2];
}

// Every process id in /proc.
std::vector<pid_t> all_processes() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo"; only names made of digits are
        // processes.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

bool has_argument(const std::filesystem::path& folder, std::string_view argument) {
    std::string cmdline = read_all(folder / "cmdline");
    std::size_t start = 0;
    // Arguments are separated by NUL bytes and compared whole, so "97.1" does not match "97.12".
    // For "sleep" and "97.5" the pieces are 0 to 5 and 6 to 10. An empty cmdline, as a zombie has,
    // matches nothing.
    while (start < cmdline.size()) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        if (std::string_view(cmdline).substr(start, end - start) == argument)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool process_running_with(std::string_view argument) {
    for (pid_t pid : all_processes()) {
        std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid);
        if (has_argument(folder, argument) && process_state(folder) != 'Z')
            return true;
    }
    return false;
}

std::vector<pid_t> descendants_named(pid_t ancestor, std::string_view name) {
    struct Entry {
        pid_t parent;
        std::string name;
        char state;
    };
    // The whole table is read first, because a climb to the ancestor may need parents listed
    // anywhere in it.
    std::map<pid_t, Entry> table;
    for (pid_t pid : all_processes()) {
        std::string stat = read_all(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
        std::size_t open = stat.find('(');
        std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;  // ended meanwhile
        // "<pid> (<name>) <state> <parent> ..."
        table[pid] = {static_cast<pid_t>(std::atol(stat.c_str() + close + 4)),
                      stat.substr(open + 1, close - open - 1), stat[close + 2]};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, entry] : table) {
        if (entry.name != name || entry.state == 'Z')
            continue;
        // Climbs from the parent, so the ancestor itself is not a match through its own id. With
        // 10 above 20 above 30, process 30 tries 20, then 10. A parent missing from the table ends
        // the climb, and the count check keeps the look-up from inserting it.
        for (pid_t up = entry.parent; up > 0; up = table.count(up) ? table[up].parent : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::vector<ChildProcess> children_of(pid_t parent) {
    std::vector<ChildProcess> children;
    std::error_code error;
    std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(parent) / "task";
    // The kernel lists children under the thread that created them, so the main thread's list
    // alone could miss some.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::istringstream listed(read_all(task.path() / "children"));
        for (pid_t pid; listed >> pid;) {
            std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid);
            std::string name = read_all(folder / "comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            children.push_back({pid, process_state(folder), name});
        }
    }
    return children;
}

bool wait_until_sleeping(pid_t pid, std::string_view argument, std::chrono::milliseconds limit) {
    std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid);
    auto in_nanosleep = [&] {
        // The first field is the system call it waits in: clock_nanosleep (230)
        // or nanosleep (35) on x86-64.
        std::string call = read_all(folder / "syscall");
        // The space after the number keeps 35 from matching 350. A process that is running shows
        // no number here, so it does not match.
        return call.starts_with("230 ") || call.starts_with("35 ");
    };
    // The argument alone is not enough: it is visible as soon as the program is replaced, while
    // its libraries may still be loading.
    return eventually([&] { return has_argument(folder, argument) && in_nanosleep(); }, limit);
}

bool no_process_left_with(std::string_view argument, std::chrono::milliseconds limit) {
    // Each look reads every process's arguments.
    return eventually([&] { return !process_running_with(argument); }, limit,
                      std::chrono::milliseconds(20));
}

}  // namespace lkl::test
