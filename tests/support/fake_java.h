#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lkl::test {

// A stand-in for a Java runtime: an executable /bin/sh script. It calls its
// tools by a PATH of its own, so tests can point PATH at a folder where no
// Java of the machine lives.
struct FakeJava {
    // Its answer to "-version": the banner, on standard error unless told
    // otherwise, between `noise_before` and `noise_after` bytes of filler.
    std::string banner = "openjdk version \"21.0.5\" 2024-10-15";
    bool banner_on_stdout = false;
    std::size_t noise_before = 0;
    std::size_t noise_after = 0;
    // Seconds (as sleep(1) reads them) to wait before exiting, in a child
    // process of the script, as a wrapper script would run its java.
    std::string sleep;
    int exit_code = 0;
    // Only the first N probes print the banner; counted beside the log.
    std::optional<int> answers;

    // Its part as the loader installer (-jar <jar> --install-client <dir>):
    // lines printed to standard error, one every `installer_pause` (as
    // sleep(1) reads it) when that is set, then lines printed to standard
    // output, then files written below <dir>, each a relative path and its
    // content.
    std::vector<std::string> installer_error_lines;
    std::string installer_pause;
    std::vector<std::string> installer_lines;
    std::vector<std::pair<std::string, std::string>> installer_files;
    int installer_exit_code = 0;
    // When set, before its files the installer reads <dir>/launcher_profiles.json
    // and writes this into it, as the real one adds its profile: through a
    // link or a second name of the file it changes what they share, and at a
    // FIFO it waits for the other end.
    std::optional<std::string> installer_profiles;
    // When set, the installer, once its lines are out, neither writes its
    // files nor ends: it leaves sleep(1) for that long running in the
    // background, a child holding its output, and becomes such a sleep
    // itself. With `installer_closes_output` both let go of the output first,
    // so only the installer's end is waited for.
    std::string installer_hang;
    bool installer_closes_output = false;
    // When set, the installer writes its first file, then waits until this
    // file exists before it writes the rest: a test holds it half way there.
    std::filesystem::path installer_gate;

    // Its part as the game, for any other arguments when set: each line
    // printed to its stream (1 or 2) in order, then one end. With `sleep` it
    // becomes sleep(1) for that long by exec, keeping its pid, so killing it
    // leaves nothing behind; else with `signal` it kills itself with it (no
    // core file); else it exits with `exit_code`.
    struct Game {
        std::vector<std::pair<int, std::string>> lines{};
        std::string sleep{};
        std::optional<int> signal{};
        int exit_code = 0;
    };
    std::optional<Game> game;

    // Every run appends a record of its argv, folder, limit of open files and
    // environment here; empty logs nothing.
    std::filesystem::path log;

    // A fake that answers as a Java of that major.
    static FakeJava answering(std::uint32_t major, std::filesystem::path log = {});

    // The script's text, to write anywhere or to pack into an archive.
    std::string script() const;
    // Writes the script with mode 0755 (folders made) and gives the path.
    std::filesystem::path write(const std::filesystem::path& path) const;
};

// One run as the fake recorded it.
struct FakeJavaRun {
    long pid = 0;
    std::string program;  // its $0: the path it was started by
    std::vector<std::string> args;
    std::string cwd;
    // Its soft limit of open files, as "ulimit -Sn" prints it.
    std::string open_files;
    std::vector<std::string> env;  // "NAME=value"

    std::optional<std::string> env_value(std::string_view name) const;
};

// Every run in the log, in order; none when there is no log.
std::vector<FakeJavaRun> read_fake_java_log(const std::filesystem::path& log);

}  // namespace lkl::test
