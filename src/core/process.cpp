#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include "core/client_secret.h"

extern char** environ;

namespace lkl::process {

namespace {

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_)
            ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// A close-on-exec copy numbered 3 or higher. A descriptor below 3 would be
// its own dup2 target in the child, which leaves close-on-exec set on it.
Result<UniqueFd> high_copy(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return error_from_errno();
    return UniqueFd(copy);
}

// What the child's descriptor `target` (1 or 2) becomes; a pipe's read end
// goes to `read_end`, and `keep` holds what must stay open until the spawn.
Result<void> plan_output(FileActions& actions, const Output& output, int target, UniqueFd& read_end,
                         std::vector<UniqueFd>& keep) {
    switch (output.kind) {
        case Output::Kind::null_device:
            if (int e = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                           O_WRONLY, 0))
                return error_from_io(e);
            return {};
        case Output::Kind::pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return error_from_errno();
            read_end.reset(ends[0]);
            UniqueFd write_end(ends[1]);
            keep.push_back(LKL_TRY(high_copy(write_end.get())));
            break;
        }
        case Output::Kind::fd:
            keep.push_back(LKL_TRY(high_copy(output.fd)));
            break;
    }
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), keep.back().get(), target))
        return error_from_io(e);
    return {};
}

std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

ExitStatus status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return ExitStatus{.code = info.si_status, .signal = std::nullopt};
    return ExitStatus{.code = std::nullopt, .signal = info.si_status};
}

// Waits for `fd` to turn readable; false when the deadline passes first.
Result<bool> wait_readable(int fd, std::optional<Deadline> deadline) {
    while (true) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        timespec limit{};
        timespec* limit_ptr = nullptr;
        if (deadline) {
            auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                left = std::chrono::steady_clock::duration::zero();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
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

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return error_from_io(ENOMEM);

    Child child;
    std::vector<UniqueFd> keep;
    if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0))
        return error_from_io(e);
    LKL_TRY(plan_output(actions, command.stdout_to, 1, child.stdout_, keep));
    LKL_TRY(plan_output(actions, command.stderr_to, 2, child.stderr_, keep));
    if (command.working_dir) {
        if (int e =
                ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str()))
            return error_from_io(e);
    }
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3))
        return error_from_io(e);

    // Blocked or ignored signals of the launcher (curl ignores SIGPIPE) would
    // otherwise carry over into the child.
    sigset_t none;
    sigset_t every;
    sigemptyset(&none);
    sigfillset(&every);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // setsid already makes a new group; asking for one as well would fail.
    if (command.own_session)
        flags |= POSIX_SPAWN_SETSID;
    else if (command.own_process_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &every);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(attributes.get(), flags);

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

    pid_t pid = -1;
    int e = search_path ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                         argv.data(), envp.data())
                        : ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                        argv.data(), envp.data());
    if (e != 0)
        return error_from_io(e);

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

}  // namespace lkl::process
