/*
 * Turns the settings of a FakeJava into the text of a /bin/sh script, and reads back the log that
 * script leaves. Settings are resolved while script() builds the text, so changing a FakeJava
 * later does not affect a script already written. The script first appends its record to the log,
 * then tests its arguments in turn: version probe, installer, game, and otherwise exit 2.
 * read_fake_java_log() depends on the record's line format, one keyword and a space before each
 * value, so the two must change together.
 */
#include "support/fake_java.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lkl::test {

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. For example a'b becomes 'a'\''b'.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Newlines inside a variable's value travel as this byte, so that every
// variable is one line of the log.
constexpr char newline_stand_in = '\x1e';

}  // namespace

FakeJava FakeJava::answering(std::uint32_t major, std::filesystem::path log) {
    FakeJava fake;
    fake.banner = "openjdk version \"" + std::to_string(major) + ".0.5\" 2024-10-15";
    fake.log = std::move(log);
    return fake;
}

std::string FakeJava::script() const {
    std::ostringstream s;
    s << "#!/bin/sh\n";
    if (!log.empty()) {
        // tr swaps two bytes at once: newlines inside values become \036 and the NULs that end
        // env's entries become newlines. env and tr go by absolute path because the script has not
        // set its own PATH yet.
        s << "{\n"
             "  printf 'run %s\\n' \"$$\"\n"
             "  printf 'program %s\\n' \"$0\"\n"
             "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
             "  printf 'cwd %s\\n' \"$(pwd)\"\n"
             "  printf 'open-files %s\\n' \"$(ulimit -Sn)\"\n"
             "  /usr/bin/env -0 | /usr/bin/tr '\\n\\000' '\\036\\n' |\n"
             "    while IFS= read -r line; do printf 'env %s\\n' \"$line\"; done\n"
             "  printf 'end\\n'\n"
             "} >> "
          << shell_quoted(log.string()) << "\n";
    }
    // Must come after the record, so that the log shows the PATH the caller passed. The commands
    // below, such as sleep and head, are found through this one.
    s << "PATH=/usr/bin:/bin\nexport PATH\n";

    s << "if [ \"$#\" -eq 1 ] && [ \"$1\" = -version ]; then\n"
         "  answer=yes\n";
    if (answers) {
        if (log.empty())
            throw std::logic_error("a fake java that counts its answers needs a log");
        std::string counter = shell_quoted(log.string() + ".probes");
        // The count lives in a file, since each probe is a new process. With answers = 2, probes 1
        // and 2 keep answer=yes and probe 3 sets it to no; the noise, sleep and exit code still
        // apply.
        s << "  count=$(( $(cat " << counter << " 2>/dev/null || echo 0) + 1 ))\n"
          << "  echo \"$count\" > " << counter << "\n"
          << "  [ \"$count\" -le " << *answers << " ] || answer=no\n";
    }
    // The braces let one redirection send filler and banner to the same stream. The filler has no
    // newline, so noise_before = 3 gives "xxxopenjdk version ..." on one line.
    s << "  {\n";
    if (noise_before > 0)
        s << "    head -c " << noise_before << " /dev/zero | tr '\\000' x\n";
    s << "    [ \"$answer\" = yes ] && printf '%s\\n' " << shell_quoted(banner) << "\n";
    if (noise_after > 0)
        s << "    head -c " << noise_after << " /dev/zero | tr '\\000' x\n";
    s << "  } " << (banner_on_stdout ? "" : "1>&2") << "\n";
    if (!sleep.empty())
        s << "  sleep " << shell_quoted(sleep) << "\n";
    s << "  exit " << exit_code << "\n"
      << "fi\n";

    s << "if [ \"$#\" -eq 4 ] && [ \"$1\" = -jar ] && [ \"$3\" = --install-client ]; then\n";
    for (const auto& line : installer_error_lines) {
        if (!installer_pause.empty())
            s << "  sleep " << shell_quoted(installer_pause) << "\n";
        s << "  printf '%s\\n' " << shell_quoted(line) << " >&2\n";
    }
    for (const auto& line : installer_lines)
        s << "  printf '%s\\n' " << shell_quoted(line) << "\n";
    if (installer_profiles) {
        // $4 is the install folder. The profile file must already exist, or cat fails and the
        // installer exits with 1.
        s << "  profiles=\"$4/launcher_profiles.json\"\n"
             "  cat \"$profiles\" > /dev/null || exit 1\n"
             "  printf '%s' "
          << shell_quoted(*installer_profiles) << " > \"$profiles\" || exit 1\n";
    }
    if (!installer_hang.empty()) {
        std::string closed = installer_closes_output ? " > /dev/null 2>&1" : "";
        // exec replaces the shell, so the file steps and the exit below are never reached and the
        // pid stays the one logged.
        s << "  sleep " << shell_quoted(installer_hang) << closed << " &\n"
          << "  exec sleep " << shell_quoted(installer_hang) << closed << "\n";
    }
    for (std::size_t i = 0; i < installer_files.size(); ++i) {
        const auto& [path, content] = installer_files[i];
        // Index 1 is the second file, so a list of one file never waits at the gate.
        if (i == 1 && !installer_gate.empty())
            s << "  while [ ! -e " << shell_quoted(installer_gate.string())
              << " ]; do sleep 0.01; done\n";
        std::string relative = shell_quoted(path);
        s << "  mkdir -p \"$4/$(dirname " << relative << ")\"\n"
          << "  printf '%s' " << shell_quoted(content) << " > \"$4/\"" << relative << "\n";
    }
    s << "  exit " << installer_exit_code << "\n"
      << "fi\n";
    if (game) {
        for (const auto& [stream, line] : game->lines)
            s << "printf '%s\\n' " << shell_quoted(line) << (stream == 2 ? " >&2" : "") << "\n";
        if (!game->sleep.empty())
            s << "exec sleep " << shell_quoted(game->sleep) << "\n";
        if (game->signal)
            s << "ulimit -c 0\n"
              << "kill -" << *game->signal << " $$\n";
        s << "exit " << game->exit_code << "\n";
        return s.str();
    }
    s << "echo 'fake java: unexpected arguments' >&2\n"
      << "exit 2\n";
    return s.str();
}

std::filesystem::path FakeJava::write(const std::filesystem::path& path) const {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    {
        // The inner scope closes the stream before the path is returned: the text must be flushed,
        // and Linux refuses to execute a file still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << script();
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    std::filesystem::permissions(path, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace);
    return path;
}

std::optional<std::string> FakeJavaRun::env_value(std::string_view name) const {
    for (const auto& entry : env) {
        // The '=' check keeps "PATH" from matching "PATHEXT=x". A variable set to nothing gives an
        // empty string, not nullopt.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::vector<FakeJavaRun> read_fake_java_log(const std::filesystem::path& log) {
    std::vector<FakeJavaRun> runs;
    std::ifstream in(log, std::ios::binary);
    std::string line;
    // Valid only after is() has matched the same key. An empty argument is logged as "arg " and
    // comes back as "".
    auto value = [&](std::string_view key) { return line.substr(key.size() + 1); };
    auto is = [&](std::string_view key) {
        return line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
               line[key.size()] == ' ';
    };
    while (std::getline(in, line)) {
        if (is("run")) {
            runs.emplace_back();
            runs.back().pid = std::stol(value("run"));
        } else if (runs.empty()) {
            // Lines ahead of the first "run" have no record to go into.
            continue;
        } else if (is("program")) {
            runs.back().program = value("program");
        } else if (is("arg")) {
            runs.back().args.push_back(value("arg"));
        } else if (is("cwd")) {
            runs.back().cwd = value("cwd");
        } else if (is("open-files")) {
            runs.back().open_files = value("open-files");
        } else if (is("env")) {
            std::string entry = value("env");
            for (char& c : entry)
                if (c == newline_stand_in)
                    c = '\n';
            runs.back().env.push_back(std::move(entry));
        }
    }
    return runs;
}

}  // namespace lkl::test
