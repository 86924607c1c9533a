/*
 * Starts children either by fork, with a body whose output comes back through a pipe, or by
 * posix_spawn, with output going to a file, and sees to their end. Only reap calls waitpid; it
 * keeps the result in status_, which the methods that send signals look at first. wait drains the
 * pipe before it reaps, because a child blocked on a full pipe would never exit. In a forked child
 * the streams are redirected first, then the refusal is applied, then the body runs.
 */
#include "support/forked_child.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/eventually.h"

extern char** environ;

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
        // Dropping from the bounding set needs CAP_SETPCAP, so EPERM is the normal answer for an
        // ordinary user and does not stop the rest.
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EPERM)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // Read first, so that writing the sets back clears two capabilities and leaves the others as
    // they were.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : permission_overrides) {
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both fall in data[0], with the
        // masks 2 and 4.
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
        // Only the soft limit changes. A value above the hard limit makes setrlimit fail, and the
        // child then exits with refusal_failed before its body runs.
        limit.rlim_cur = *refusal.file_size_limit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    if (refusal.open_files) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        limit.rlim_cur = *refusal.open_files;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
    }
    if (refusal.honour_permissions && !give_up_permission_overrides())
        return false;
    return true;
}

// A pipe may take only part of the text, so each round goes on from `done`; an error other than
// EINTR ends the writing without a report.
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
    // dup2 leaves the copies without close-on-exec, so a program the body executes keeps them. The
    // _exit calls here skip the exit handlers and stdio buffers inherited from the test.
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

// before_ reads folder_, not the moved-from parameter, so folder_ must stay declared first.
ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), before_(std::filesystem::status(folder_).permissions()) {
    std::filesystem::permissions(folder_, std::filesystem::perms(0555),
                                 std::filesystem::perm_options::replace);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // The error goes into a variable, since an exception leaving a destructor would end the test
    // process.
    std::error_code ignored;
    std::filesystem::permissions(folder_, before_, std::filesystem::perm_options::replace, ignored);
}

bool ChildEnd::exited_with(int code) const {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildEnd::killed_by(int signal) const {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

int ChildEnd::code() const {
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ForkedChild::ForkedChild(const DiskRefusal& refusal, std::function<std::string()> body) {
    int pipe[2];
    // Without O_CLOEXEC a program started by another thread could inherit the write end, and wait
    // would not see the output end.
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
    // The write end is closed above for the same reason: read reports the end only when no writer
    // is left.
    output_fd_ = pipe[0];
}

ForkedChild::ForkedChild(std::vector<std::string> argv, const EnvChanges& env,
                         const std::filesystem::path& output) {
    // Everything the child needs is made here: between a fork of a test
    // with threads and the exec, the child may only call what is safe there.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Split at the first sign only: "A=b=c" sets A to "b=c".
        auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // The pointers lead into env_text and argv, so neither may change until the spawn is done.
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    for (auto& text : argv)
        args.push_back(text.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the opening of 1; both streams then share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (args[0] == nullptr ||
        posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        // With status_ filled, wait reports code 127 at once instead of waiting for a child that
        // does not exist.
        pid_ = -1;
        status_ = 127 << 8;  // as a shell reports a program it cannot start
    }
    posix_spawn_file_actions_destroy(&actions);
}

ForkedChild::~ForkedChild() {
    if (started() && !status_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    if (output_fd_ >= 0)
        ::close(output_fd_);
}

bool ForkedChild::reap(int options) {
    // waitpid given -1 would reap any child of the test, so one that never started must stop here.
    if (!started() || status_)
        return status_.has_value();
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    // Under WNOHANG a running child gives 0, which leaves status_ empty.
    if (reaped == pid_)
        status_ = status;
    return status_.has_value();
}

void ForkedChild::kill_now() {
    // Once reaped, the id may be another process's.
    if (started() && !status_)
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
    reap(0);
    end.status = status_.value_or(0);
    return end;
}

std::optional<int> ForkedChild::wait_for(std::chrono::milliseconds limit) {
    if (!started())
        return std::nullopt;
    if (!eventually([this] { return reap(WNOHANG); }, limit, std::chrono::milliseconds(20)))
        return std::nullopt;
    return ChildEnd{*status_, {}}.code();
}

void ForkedChild::stop() {
    if (!started() || status_)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait_for(std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        wait_for(std::chrono::seconds(20));
    }
}

std::string execute(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned{program.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails; returned by a body, this text goes to the pipe and the child
    // exits with 0.
    return std::string("cannot execute ") + program.string() + ": " + std::strerror(errno);
}

}  // namespace lkl::test
