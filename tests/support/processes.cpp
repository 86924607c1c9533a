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

}  // namespace

bool process_running_with(std::string_view argument) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = read_whole(entry.path() / "cmdline");
        std::size_t start = 0;
        bool found = false;
        while (start < cmdline.size()) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos)
                end = cmdline.size();
            found = found || std::string_view(cmdline).substr(start, end - start) == argument;
            start = end + 1;
        }
        if (found && process_state(entry.path()) != 'Z')
            return true;
    }
    return false;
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
