#include "support/forked_child.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lkl::test {

namespace {

constexpr int body_threw = 70;
constexpr int refusal_failed = 71;

// The capabilities that let a process write where the permissions say no.
constexpr int permission_overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// Out of the bounding set as well, since executing a program as root gives it
// every capability the bounding set still holds.
bool give_up_permission_overrides() {
    for (int capability : permission_overrides) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EPERM)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : permission_overrides) {
        std::uint32_t bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool apply(const DiskRefusal& refusal) {
    // A child that a signal ends leaves no core file in the test's folder.
    rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0)
        return false;
    if (refusal.file_size_limit) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        limit.rlim_cur = *refusal.file_size_limit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    if (refusal.honour_permissions && !give_up_permission_overrides())
        return false;
    return true;
}

void write_whole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void run_child(const DiskRefusal& refusal, const std::function<std::string()>& body,
                            int output) {
    if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
        ::_exit(refusal_failed);
    if (!apply(refusal))
        ::_exit(refusal_failed);
    try {
        write_whole(STDOUT_FILENO, body());
    } catch (...) {
        ::_exit(body_threw);
    }
    ::_exit(0);
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), before_(std::filesystem::status(folder_).permissions()) {
    std::filesystem::permissions(folder_, std::filesystem::perms(0555),
                                 std::filesystem::perm_options::replace);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    std::error_code ignored;
    std::filesystem::permissions(folder_, before_, std::filesystem::perm_options::replace, ignored);
}

bool ChildEnd::exited_with(int code) const {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildEnd::killed_by(int signal) const {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

ForkedChild::ForkedChild(const DiskRefusal& refusal, std::function<std::string()> body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the child");
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw std::runtime_error("cannot fork");
    }
    if (pid_ == 0) {
        ::close(pipe[0]);
        run_child(refusal, body, pipe[1]);
    }
    ::close(pipe[1]);
    output_fd_ = pipe[0];
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0)
        ::close(output_fd_);
}

void ForkedChild::kill_now() {
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

ChildEnd ForkedChild::wait() {
    ChildEnd end;
    char buffer[4096];
    while (output_fd_ >= 0) {
        ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        end.output.append(buffer, static_cast<std::size_t>(n));
    }
    while (pid_ > 0 && ::waitpid(pid_, &end.status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return end;
}

std::string execute(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned{program.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return std::string("cannot execute ") + program.string() + ": " + std::strerror(errno);
}

}  // namespace lkl::test
