#pragma once

// The children a test starts: work it runs in a child of its own, under a disk
// that refuses writes (the test process itself is never limited) or to be
// killed in the middle, and programs it runs beside it (a fake backend, a
// driver, a tool), each ended by its own id.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lkl::test {

// How the system refuses the child: its writes, or descriptors beyond a few.
struct DiskRefusal {
    // RLIMIT_FSIZE: no file the child writes grows past this many bytes. A
    // write past it raises SIGXFSZ, which ends a child that does not ignore
    // it, as it would end the launcher without ignore_write_limit_signal.
    std::optional<std::uint64_t> file_size_limit{};
    // Folders without write permission refuse the child even when it runs as
    // root: it gives up the capabilities that override file permissions, for
    // itself and for every program it executes.
    bool honour_permissions = false;
    // RLIMIT_NOFILE's soft limit: few descriptors, as a service manager or a
    // shell's "ulimit -n" may leave a program.
    std::optional<std::uint64_t> open_files{};
};

// Takes the write permission of a folder (mode 0555) and gives it back when it
// goes, so the sandbox can still be removed.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    std::filesystem::path folder_;
    std::filesystem::perms before_;
};

// How a child ended: its wait status and everything it wrote to its output
// and error streams.
struct ChildEnd {
    int status = 0;
    std::string output;

    bool exited_with(int code) const;
    bool killed_by(int signal) const;
    // The exit code, or 128 + the signal for a child that a signal ended, as
    // a shell reports it.
    int code() const;
};

// How a program's environment differs from the test's: a value sets the
// variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child of the test, reaped or killed by the holder alone. Forked with a
// body, it applies the refusal, runs `body` with its standard output and
// error going to one pipe, writes the text the body returns there and
// exits with 0 (with 70 when the body throws). A body may instead execute a
// program, which then writes to the pipe itself.
//
// The child starts with the forking thread alone, so a body must not need what
// other threads of the test hold (a pool, a server's locks): work that does
// belongs in a program of tests/programs, executed by the body.
class ForkedChild {
  public:
    ForkedChild(const DiskRefusal& refusal, std::function<std::string()> body);
    // A program run beside the test, started without a fork of the test's
    // threads: argv[0] is its path, `env` changes the environment it gets.
    // Standard input is /dev/null and both output streams go to `output`,
    // made anew, which the test may read while the program runs. started()
    // is false when it could not be started.
    ForkedChild(std::vector<std::string> argv, const EnvChanges& env,
                const std::filesystem::path& output);
    // Kills and reaps a child that is still there.
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void kill_now();
    // Reads the output to its end, then reaps the child.
    ChildEnd wait();
    // The child's code (as ChildEnd::code gives it) once it has ended within
    // `limit`; none while it still runs. It looks at least once, so that
    // wait_for(0s) tells whether the child has ended.
    std::optional<int> wait_for(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // SIGTERM, then SIGKILL when it has not ended within 20 s.
    void stop();

  private:
    // Whether the child has been reaped; `options` as waitpid takes them.
    bool reap(int options);

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::optional<int> status_;
};

inline ChildEnd run_in_child(const DiskRefusal& refusal, std::function<std::string()> body) {
    return ForkedChild(refusal, std::move(body)).wait();
}

// For a body: replaces the child with `program` run with `args`; gives the
// failure's text only when it could not be executed.
std::string execute(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace lkl::test
