#pragma once

// Child processes: started from an argument vector (never through a shell),
// held by a pidfd so that waiting and killing can never hit a recycled pid.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace lkl::process {

using Deadline = std::chrono::steady_clock::time_point;

// Where one of the child's output streams goes.
struct Output {
    enum class Kind { null_device, pipe, fd };
    Kind kind = Kind::null_device;
    // Kind::fd: borrowed; the child receives a copy, so the caller may close
    // it as soon as spawn returns.
    int fd = -1;

    static Output null_device() { return {}; }
    static Output pipe() { return {Kind::pipe, -1}; }
    static Output to_fd(int fd) { return {Kind::fd, fd}; }
};

// A variable set to a value, or removed when the value is none.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// What to start. Standard input is always /dev/null, and the child inherits no
// descriptor beyond 0, 1 and 2, whatever the launcher has open.
struct Command {
    // A name without '/' is looked up on PATH. A relative path holding '/' is
    // made absolute against the launcher's folder first, so it names the same
    // file whatever working_dir says.
    std::string program{};
    // The arguments after argv[0], which is the program as started.
    std::vector<std::string> args{};
    std::optional<std::filesystem::path> working_dir{};
    Output stdout_to{};
    Output stderr_to{};
    // Applied on top of the launcher's environment as it is at spawn time.
    std::vector<EnvChange> env{};
    // A process group of its own, so that kill() also reaches whatever the
    // child started itself (the java behind a wrapper script).
    bool own_process_group = false;
    // A session of its own (setsid), which implies its own process group: a
    // game must not share the launcher's terminal or its hang-up.
    bool own_session = false;
    // Dropping a Child that has not been reaped kills and reaps it. Off for a
    // process that a watcher of its own will reap.
    bool kill_on_drop = true;
};

struct ExitStatus {
    std::optional<int> code{};    // the exit status, when the child exited
    std::optional<int> signal{};  // the signal that ended it otherwise

    bool operator==(const ExitStatus&) const = default;
};

class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Turns readable once the child has ended, for a poll() beside other
    // descriptors; wait() then reaps it without blocking.
    int pidfd() const { return pidfd_.get(); }

    // The read ends of the pipes asked for; empty when none was asked for or
    // once taken.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Waits until the child ends and reaps it; none when the deadline passes
    // first. A reaped child answers the same status again without waiting.
    // "io" when the system refuses the wait.
    Result<std::optional<ExitStatus>> wait(std::optional<Deadline> deadline = std::nullopt);

    // SIGKILL through the pidfd and, for a child with a group of its own, to
    // the whole group. Does nothing once the child is reaped, so it can never
    // reach a process that took over the pid.
    Result<void> kill();

    bool reaped() const { return status_.has_value(); }

  private:
    friend Result<Child> spawn(const Command& command);
    Child() = default;
    // Kills and reaps a child not yet reaped (unless kill_on_drop is off) and
    // closes what is left; the destructor and the move assignment run it.
    void drop() noexcept;

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    bool own_group_ = false;
    bool kill_on_drop_ = true;
    std::optional<ExitStatus> status_;
};

// Starts the command. A program that cannot be started gives "io" with the
// system's text ("No such file or directory (os error 2)"); callers that
// report start failures under their own code keep that message.
Result<Child> spawn(const Command& command);

// The environment a child receives: the launcher's own without the client
// secret's variable (the program takes it out at start; a program of the
// tests may not), with the changes applied in order ("NAME=value" entries).
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes = {});

enum class ReadEnd { end_of_file, deadline, failed };

// Reads a descriptor until its end of file, handing every chunk over as it
// arrives. Without a deadline it waits as long as the writer keeps it open.
ReadEnd read_until_end(int fd, std::optional<Deadline> deadline,
                       const std::function<void(std::string_view)>& on_chunk);

// Reads every descriptor until each has reached its end of file, handing every
// chunk over with the place of its descriptor in `fds`. Stops with
// ReadEnd::deadline once none of them has given a byte for `silence`: a
// writer that keeps them open and says nothing is not waited for any longer.
ReadEnd read_until_end_or_silence(
    std::span<const int> fds, std::chrono::milliseconds silence,
    const std::function<void(std::size_t from, std::string_view)>& on_chunk);

}  // namespace lkl::process
