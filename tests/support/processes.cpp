#include "support/processes.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lkl::test {

std::string unique_sleep_seconds() {
    static std::atomic<int> counter{0};
    return "97." + std::to_string(::getpid()) + std::to_string(100 + counter++);
}

namespace {

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The state letter of /proc/<pid>/stat, after the parenthesised name.
char process_state(const std::filesystem::path& folder) {
    std::string stat = read_whole(folder / "stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '?';
    return stat[close + 2];
}

bool has_argument(const std::filesystem::path& folder, std::string_view argument) {
    std::string cmdline = read_whole(folder / "cmdline");
    std::size_t start = 0;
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
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (has_argument(entry.path(), argument) && process_state(entry.path()) != 'Z')
            return true;
    }
    return false;
}

bool wait_until_sleeping(pid_t pid, std::string_view argument, std::chrono::milliseconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid);
    auto in_nanosleep = [&] {
        // The first field is the system call it waits in: clock_nanosleep (230)
        // or nanosleep (35) on x86-64.
        std::string call = read_whole(folder / "syscall");
        return call.starts_with("230 ") || call.starts_with("35 ");
    };
    while (!has_argument(folder, argument) || !in_nanosleep()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool no_process_left_with(std::string_view argument, std::chrono::milliseconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (process_running_with(argument)) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace lkl::test
