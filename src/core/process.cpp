#include "core/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include "core/client_secret.h"
#include "core/env.h"
#include "core/open_files.h"

extern char** environ;

namespace lkl::process {

namespace {

// A close-on-exec copy numbered 3 or higher, so that it survives the child's
// own dup2 onto 0, 1 and 2 whatever the launcher has open below 3.
Result<UniqueFd> high_copy(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return error_from_errno();
    return UniqueFd(copy);
}

Result<UniqueFd> open_high(const char* path, int flags) {
    UniqueFd opened(::open(path, flags | O_CLOEXEC));
    if (!opened)
        return error_from_errno();
    return high_copy(opened.get());
}

// What the child's descriptor 1 or 2 becomes; a pipe's read end goes to
// `read_end`.
Result<UniqueFd> plan_output(const Output& output, UniqueFd& read_end) {
    switch (output.kind) {
        case Output::Kind::null_device:
            return open_high("/dev/null", O_WRONLY);
        case Output::Kind::pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return error_from_errno();
            read_end.reset(ends[0]);
            UniqueFd write_end(ends[1]);
            return high_copy(write_end.get());
        }
        case Output::Kind::fd:
            return high_copy(output.fd);
    }
    return error_from_io(EINVAL);
}

// Everything the child does between the fork and the exec, made beforehand:
// a fork of a process with threads may call only what is safe in a signal
// handler until it executes the program, so nothing here allocates.
struct ChildPlan {
    // The paths to try in turn: the program, or each place on PATH.
    std::vector<std::string> candidates;
    char** argv = nullptr;
    char** envp = nullptr;
    int streams[3] = {-1, -1, -1};
    const char* working_dir = nullptr;
    bool own_session = false;
    bool own_process_group = false;
    const rlimit* open_files = nullptr;
    // Where the child writes its errno when it cannot execute the program.
    int failure = -1;
};

[[noreturn]] void fail_child(const ChildPlan& plan, int error) {
    while (::write(plan.failure, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    // Blocked or ignored signals of the launcher (curl ignores SIGPIPE) would
    // otherwise carry over into the program. Every signal is blocked until
    // the dispositions are back to their defaults.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(signal, &default_action, nullptr);
    }
    if (plan.own_session ? ::setsid() < 0 : plan.own_process_group && ::setpgid(0, 0) != 0)
        fail_child(plan, errno);
    for (int target = 0; target < 3; ++target) {
        if (::dup2(plan.streams[target], target) < 0)
            fail_child(plan, errno);
    }
    if (plan.working_dir && ::chdir(plan.working_dir) != 0)
        fail_child(plan, errno);
    // Everything above 2 closes with the exec, the failure pipe among them.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        fail_child(plan, errno);
    // The program gets the limit the launcher was given, not the raised one.
    if (plan.open_files && ::setrlimit(RLIMIT_NOFILE, plan.open_files) != 0)
        fail_child(plan, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // As execvp searches PATH: a place where the file is missing is passed
    // over, one that refuses it is remembered, any other failure ends the
    // search.
    bool refused = false;
    int error = ENOENT;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv, plan.envp);
        error = errno;
        if (error == EACCES)
            refused = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                 error != ETIMEDOUT)
            fail_child(plan, error);
    }
    fail_child(plan, refused ? EACCES : error);
}

// The places a bare name is looked for, as execvp finds them: PATH, or the
// system's default path when it is unset; an empty entry is the current
// folder.
std::vector<std::string> path_candidates(const std::string& name) {
    const std::string path = get_env("PATH").value_or("/bin:/usr/bin");
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? end : end - start);
        candidates.push_back((folder.empty() ? "." : folder) + "/" + name);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return candidates;
}

std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

ExitStatus status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return ExitStatus{.code = info.si_status, .signal = std::nullopt};
    return ExitStatus{.code = std::nullopt, .signal = info.si_status};
}

// What is left until the deadline, none once it has passed, as ppoll takes it.
timespec time_left(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        left = std::chrono::steady_clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                    .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

// Waits for `fd` to turn readable; false when the deadline passes first.
Result<bool> wait_readable(int fd, std::optional<Deadline> deadline) {
    while (true) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        timespec limit{};
        timespec* limit_ptr = nullptr;
        if (deadline) {
            limit = time_left(*deadline);
            limit_ptr = &limit;
        }
        int ready = ::ppoll(&entry, 1, limit_ptr, nullptr);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return error_from_errno();
    }
}

// SIGKILL through the pidfd and, for a child with a group of its own, to the
// group: 0, or the errno of the refusal. It makes no Error, whose text
// allocates, so that the destructor and the move assignment can use it.
int send_kill(int pidfd, pid_t pid, bool own_group) noexcept {
    if (::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return errno;
    // The child is not reaped yet, so its pid (and with it the group id) cannot
    // have passed to another process.
    if (own_group && ::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
        return errno;
    return 0;
}

// Reaps the child, waiting until it has ended: 0, or the errno of the refusal.
int reap(int pidfd, siginfo_t& info) noexcept {
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      own_group_(other.own_group_),
      kill_on_drop_(other.kill_on_drop_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        drop();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        own_group_ = other.own_group_;
        kill_on_drop_ = other.kill_on_drop_;
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() {
    drop();
}

void Child::drop() noexcept {
    // Closing the pipes first means a child blocked on a full pipe sees it
    // break instead of holding the reap up.
    stdout_.reset();
    stderr_.reset();
    if (pidfd_ && !status_ && kill_on_drop_) {
        // Failures are of no use here, so neither becomes an Error.
        (void)send_kill(pidfd_.get(), pid_, own_group_);
        siginfo_t info{};
        (void)reap(pidfd_.get(), info);
    }
    pidfd_.reset();
    pid_ = -1;
}

Result<std::optional<ExitStatus>> Child::wait(std::optional<Deadline> deadline) {
    if (status_)
        return status_;
    if (!pidfd_)
        return error_from_io(ECHILD);
    if (!LKL_TRY(wait_readable(pidfd_.get(), deadline)))
        return std::optional<ExitStatus>();
    siginfo_t info{};
    if (int e = reap(pidfd_.get(), info))
        return error_from_io(e);
    status_ = status_of(info);
    return status_;
}

Result<void> Child::kill() {
    if (status_ || !pidfd_)
        return {};
    if (int e = send_kill(pidfd_.get(), pid_, own_group_))
        return error_from_io(e);
    return {};
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (variable_name(*entry) != client_secret_variable)
            entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : changes) {
        // Copied for the lambda: clang before 16 cannot capture a structured binding.
        std::string_view changed = name;
        std::erase_if(entries,
                      [changed](const std::string& e) { return variable_name(e) == changed; });
        if (value && name != client_secret_variable)
            entries.push_back(name + "=" + *value);
    }
    return entries;
}

Result<Child> spawn(const Command& command) {
    if (command.program.empty())
        return error_from_io(ENOENT);
    bool search_path = command.program.find('/') == std::string::npos;
    std::string program = command.program;
    if (!search_path && program.front() != '/') {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(program, error);
        if (error)
            return error_from_io(error);
        program = absolute.string();
    }

    Child child;
    UniqueFd streams[3];
    streams[0] = LKL_TRY(open_high("/dev/null", O_RDONLY));
    streams[1] = LKL_TRY(plan_output(command.stdout_to, child.stdout_));
    streams[2] = LKL_TRY(plan_output(command.stderr_to, child.stderr_));
    int failure_ends[2];
    if (::pipe2(failure_ends, O_CLOEXEC) != 0)
        return error_from_errno();
    UniqueFd failure_read(failure_ends[0]);
    UniqueFd failure_low(failure_ends[1]);
    UniqueFd failure_write = LKL_TRY(high_copy(failure_low.get()));
    failure_low.reset();

    std::vector<std::string> arguments;
    arguments.push_back(program);
    arguments.insert(arguments.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(command.env);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string working_dir = command.working_dir ? command.working_dir->string() : "";

    ChildPlan plan{
        .candidates = search_path ? path_candidates(program) : std::vector<std::string>{program},
        .argv = argv.data(),
        .envp = envp.data(),
        .streams = {streams[0].get(), streams[1].get(), streams[2].get()},
        .working_dir = command.working_dir ? working_dir.c_str() : nullptr,
        .own_session = command.own_session,
        .own_process_group = command.own_process_group,
        .open_files = given_open_files_limit(),
        .failure = failure_write.get(),
    };

    // A fork, not posix_spawn: the program must start with the limit of open
    // files the launcher was given, which posix_spawn cannot set, and a
    // vfork-like child may not change its limits. _Fork runs no fork handlers
    // of the libraries, as the child does nothing but prepare the exec.
    sigset_t every, before;
    sigfillset(&every);
    ::pthread_sigmask(SIG_SETMASK, &every, &before);
    pid_t pid = ::_Fork();
    if (pid == 0)
        run_child(plan);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        return error_from_io(fork_error);

    // The child's end closes with its exec: nothing comes through then.
    failure_write.reset();
    for (auto& stream : streams)
        stream.reset();
    int child_error = 0;
    ssize_t got;
    while ((got = ::read(failure_read.get(), &child_error, sizeof child_error)) < 0 &&
           errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error_from_io(child_error);
    }

    int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        Error failure = error_from_errno();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return failure;
    }
    child.pid_ = pid;
    child.pidfd_.reset(pidfd);
    child.own_group_ = command.own_session || command.own_process_group;
    child.kill_on_drop_ = command.kill_on_drop;
    return child;
}

ReadEnd read_until_end(int fd, std::optional<Deadline> deadline,
                       const std::function<void(std::string_view)>& on_chunk) {
    char buffer[16384];
    while (true) {
        auto ready = wait_readable(fd, deadline);
        if (!ready.ok())
            return ReadEnd::failed;
        if (!*ready)
            return ReadEnd::deadline;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return ReadEnd::failed;
        }
        if (got == 0)
            return ReadEnd::end_of_file;
        on_chunk(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

ReadEnd read_until_end_or_silence(
    std::span<const int> fds, std::chrono::milliseconds silence,
    const std::function<void(std::size_t from, std::string_view)>& on_chunk) {
    std::vector<pollfd> entries;
    for (int fd : fds)
        entries.push_back(pollfd{.fd = fd, .events = POLLIN, .revents = 0});
    std::size_t open = entries.size();
    Deadline quiet_until = std::chrono::steady_clock::now() + silence;
    char buffer[16384];
    while (open > 0) {
        timespec limit = time_left(quiet_until);
        int ready = ::ppoll(entries.data(), entries.size(), &limit, nullptr);
        if (ready == 0)
            return ReadEnd::deadline;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReadEnd::failed;
        }
        for (std::size_t from = 0; from < entries.size(); ++from) {
            pollfd& entry = entries[from];
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return ReadEnd::failed;
            }
            if (got == 0) {
                // poll passes over a negative descriptor.
                entry.fd = -1;
                --open;
                continue;
            }
            quiet_until = std::chrono::steady_clock::now() + silence;
            on_chunk(from, std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
    return ReadEnd::end_of_file;
}

}  // namespace lkl::process
