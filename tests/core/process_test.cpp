/*
 * Starts real child processes and checks what they are given, how they end and what is left of
 * them. Most tests build a Command, spawn it, read its output or wait for it, and then compare the
 * result with a log, a file or the state the kernel reports. The sandbox holds the files and
 * environment the tests change, and sleeps with unique durations let a test find its own processes
 * among others. The last test works in a forked child, because it changes a limit of the whole
 * process.
 */
#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/open_files.h"
#include "support/eventually.h"
#include "support/fake_java.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::process {
namespace {

using namespace std::chrono_literals;

// Takes the descriptor over and closes it on return. There is no deadline, so it returns only when
// every copy of the pipe's write end is closed: a grandchild that kept one would hold the test up.
std::string read_all(UniqueFd fd) {
    std::string text;
    EXPECT_EQ(
        read_until_end(fd.get(), std::nullopt, [&](std::string_view chunk) { text.append(chunk); }),
        ReadEnd::end_of_file);
    return text;
}

// Changes the test's own folder for one test and back.
class FolderGuard {
  public:
    // The old folder is read in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, so a guard should live no longer than the spawn that needs it.
    explicit FolderGuard(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~FolderGuard() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

class ProcessTest : public ::testing::Test {
  protected:
    // Declared before log, whose initialiser uses it; members are initialised in the order of
    // their declaration.
    test::Sandbox sandbox;
    std::filesystem::path log = sandbox.root() / "runs.log";
};

TEST_F(ProcessTest, ChildGetsItsArgumentsFolderAndEnvironmentWithoutTheSecret) {
    test::FakeJava fake;
    fake.log = log;
    fake.installer_lines = {"first line", "second line"};
    auto program = fake.write(sandbox.root() / "jdk" / "bin" / "java");
    std::filesystem::create_directories(sandbox.root() / "cache");
    sandbox.env().set("LKL_GOOGLE_CLIENT_SECRET", "do-not-share");
    // Set here and then given as nullopt in the Command, which has to remove it from the child's
    // environment rather than pass it on empty.
    sandbox.env().set("LKL_DROPPED", "1");
    sandbox.env().set("LKL_KEPT", "kept value");

    auto child = spawn(Command{
        .program = program.string(),
        .args = {"-jar", "installer with space.jar", "--install-client", "/games/root"},
        .working_dir = sandbox.root() / "cache",
        .stdout_to = Output::pipe(),
        .env = {{"LKC_TOKEN", "token"}, {"LKL_DROPPED", std::nullopt}},
    });
    ASSERT_TRUE(child.ok()) << child.error().message;
    // Read to the end before the wait: a child that fills the pipe blocks until someone reads it,
    // and would then never exit.
    EXPECT_EQ(read_all(child->take_stdout()), "first line\nsecond line\n");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (ExitStatus{.code = 0, .signal = std::nullopt}));

    auto runs = test::read_fake_java_log(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, program.string());
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-jar", "installer with space.jar",
                                                      "--install-client", "/games/root"}));
    EXPECT_EQ(runs[0].cwd, (sandbox.root() / "cache").string());
    EXPECT_EQ(runs[0].env_value("LKC_TOKEN"), "token");
    EXPECT_EQ(runs[0].env_value("LKL_KEPT"), "kept value");
    EXPECT_EQ(runs[0].env_value("LKL_DROPPED"), std::nullopt);
    EXPECT_EQ(runs[0].env_value("LKL_GOOGLE_CLIENT_SECRET"), std::nullopt);
    EXPECT_EQ(runs[0].env_value("HOME"), sandbox.home().string());

    // Nor can a change of a caller's put it back.
    for (const auto& entry : child_environment({{"LKL_GOOGLE_CLIENT_SECRET", "still not"}}))
        EXPECT_FALSE(entry.starts_with("LKL_GOOGLE_CLIENT_SECRET=")) << entry;
}

TEST_F(ProcessTest, BareNameIsFoundOnPathAndARelativePathBeforeTheFolderChange) {
    test::FakeJava fake;
    fake.log = log;
    auto on_path = fake.write(sandbox.root() / "path" / "tool");
    fake.write(sandbox.root() / "rel" / "bin" / "tool");
    std::filesystem::create_directories(sandbox.root() / "elsewhere");
    // Only the sandbox's folder is searched, so the bare name cannot match a program of the
    // machine's own.
    sandbox.env().set("PATH", (sandbox.root() / "path").string());

    auto bare = spawn(Command{.program = "tool", .args = {"-version"}});
    ASSERT_TRUE(bare.ok()) << bare.error().message;
    // Waiting before the next start fixes the order of the runs in the log, which the checks by
    // index below rely on.
    ASSERT_TRUE(bare->wait().ok());

    {
        FolderGuard inside(sandbox.root() / "rel");
        // Resolved after the change of folder, "bin/tool" would name
        // elsewhere/bin/tool, which does not exist.
        auto relative = spawn(Command{.program = "bin/tool",
                                      .args = {"-version"},
                                      .working_dir = sandbox.root() / "elsewhere"});
        ASSERT_TRUE(relative.ok()) << relative.error().message;
        ASSERT_TRUE(relative->wait().ok());
    }

    auto runs = test::read_fake_java_log(log);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, on_path.string());
    // The program was found under "rel", the folder at the time of the call, while the next check
    // shows that the child itself ran in "elsewhere".
    EXPECT_EQ(runs[1].program, (sandbox.root() / "rel" / "bin" / "tool").string());
    EXPECT_EQ(runs[1].cwd, (sandbox.root() / "elsewhere").string());
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemText) {
    // Written without the execute bit, so it is found but may not be run: the row expects error
    // 13, not 2.
    auto not_executable = sandbox.write_file("plain", "#!/bin/sh\n");
    // This folder is never created, so the search for the bare name comes to nothing.
    sandbox.env().set("PATH", (sandbox.root() / "empty").string());
    struct Case {
        std::string program;
        std::string message;
    };
    for (const Case& row : {
             Case{(sandbox.root() / "missing").string(), "No such file or directory (os error 2)"},
             Case{not_executable.string(), "Permission denied (os error 13)"},
             Case{"no-such-tool", "No such file or directory (os error 2)"},
             Case{"", "No such file or directory (os error 2)"},
         }) {
        auto child = spawn(Command{.program = row.program});
        ASSERT_FALSE(child.ok()) << row.program;
        EXPECT_EQ(child.error(), new_error(ErrorCode::io, row.message)) << row.program;
    }
    // A working folder that does not exist fails the start as well.
    auto child = spawn(Command{.program = "/bin/true", .working_dir = sandbox.root() / "gone"});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, ChildHoldsOnlyItsThreeStandardDescriptors) {
    // An inheritable descriptor of the launcher's must not reach the child.
    int marker[2];
    // Plain pipe() does not set close-on-exec, so these two descriptors would pass through an exec
    // unless the spawn keeps them out.
    ASSERT_EQ(::pipe(marker), 0);
    auto child = spawn(Command{
        .program = "sleep", .args = {test::unique_sleep_seconds()}, .stdout_to = Output::pipe()});
    ::close(marker[0]);
    ::close(marker[1]);
    ASSERT_TRUE(child.ok());
    // The child runs once the exec has happened, but its loader still opens
    // and closes its libraries: the count is taken once it sleeps.
    auto stat = std::filesystem::path("/proc") / std::to_string(child->pid()) / "stat";
    // The stat line reads "pid (name) state ...". The name may itself hold a parenthesis, so the
    // last one is looked for, and the state S after it means the process is sleeping.
    ASSERT_TRUE(test::eventually([&] {
        std::string text = test::read_all(stat);
        auto end_of_name = text.rfind(')');
        return end_of_name != std::string::npos && text.compare(end_of_name, 4, ") S ") == 0;
    }));

    std::map<std::string, std::string> descriptors;
    auto folder = std::filesystem::path("/proc") / std::to_string(child->pid()) / "fd";
    // This lists the child's table, so the descriptor that the iteration itself opens in the test
    // is not counted.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        descriptors[entry.path().filename().string()] =
            std::filesystem::read_symlink(entry.path()).string();
    // Checked before the lookups, since operator[] adds an empty entry for a key that is missing.
    ASSERT_EQ(descriptors.size(), 3u);
    EXPECT_EQ(descriptors["0"], "/dev/null");
    EXPECT_TRUE(descriptors["1"].starts_with("pipe:")) << descriptors["1"];
    EXPECT_EQ(descriptors["2"], "/dev/null");
}

TEST_F(ProcessTest, BothStreamsCanGoToOneGivenDescriptor) {
    auto path = sandbox.root() / "game.log";
    // With close-on-exec set, the child keeps only the copies made for its streams. Those copies
    // share one file offset, so the three writes follow one another; two separate opens without
    // O_APPEND would overwrite each other.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto child = spawn(Command{
        .program = "/bin/sh",
        .args = {"-c", "printf out; printf err >&2; printf more"},
        .stdout_to = Output::to_fd(fd),
        .stderr_to = Output::to_fd(fd),
    });
    ::close(fd);  // the child holds copies of its own
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child->wait().ok());
    EXPECT_EQ(sandbox.read_file("game.log"), "outerrmore");
}

TEST_F(ProcessTest, ExitCodesSignalsDeadlinesAndASingleReap) {
    auto exited = spawn(Command{.program = "/bin/sh", .args = {"-c", "exit 3"}});
    ASSERT_TRUE(exited.ok());
    auto code = exited->wait();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, (ExitStatus{.code = 3, .signal = std::nullopt}));
    // Reaped once: the same answer again, and a kill that reaches nobody.
    EXPECT_EQ(*exited->wait(), *code);
    // Once a child is reaped its pid may belong to another process, so this kill has to succeed
    // without sending a signal.
    EXPECT_TRUE(exited->kill().ok());

    auto sleeper = spawn(Command{.program = "sleep", .args = {test::unique_sleep_seconds()}});
    ASSERT_TRUE(sleeper.ok());
    // A deadline that passes is no failure: the result is ok but empty, and the child can still be
    // killed and waited for afterwards.
    auto early = sleeper->wait(std::chrono::steady_clock::now() + 50ms);
    ASSERT_TRUE(early.ok());
    EXPECT_EQ(*early, std::nullopt);
    ASSERT_TRUE(sleeper->kill().ok());
    auto killed = sleeper->wait();
    ASSERT_TRUE(killed.ok());
    // A child ended by a signal has no exit code, just as one that exited has no signal.
    EXPECT_EQ(*killed, (ExitStatus{.code = std::nullopt, .signal = SIGKILL}));
}

TEST_F(ProcessTest, KillingAChildWithItsOwnGroupEndsWhatItStarted) {
    std::string marker = test::unique_sleep_seconds();
    // Both ways of giving the child its own group are tried. A new session also makes its leader
    // the leader of a new group, so the group check holds in both rounds and the session check in
    // the second only.
    for (bool session : {false, true}) {
        auto child = spawn(Command{
            .program = "/bin/sh",
            .args = {"-c", "sleep " + marker + " & wait"},
            .own_process_group = !session,
            .own_session = session,
        });
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(::getpgid(child->pid()), child->pid());
        EXPECT_EQ(::getsid(child->pid()) == child->pid(), session);
        ASSERT_TRUE(child->kill().ok());
        ASSERT_TRUE(child->wait().ok());
        // The wait reaped only the shell. The sleep in the background is not a child of the test,
        // so it is looked for by its unique argument.
        EXPECT_TRUE(test::no_process_left_with(marker)) << "session " << session;
    }
}

TEST_F(ProcessTest, DroppingKillsAndReapsUnlessToldOtherwise) {
    pid_t dropped = 0;
    {
        auto child = spawn(Command{.program = "sleep", .args = {test::unique_sleep_seconds()}});
        ASSERT_TRUE(child.ok());
        // The pid is copied out because the child object is gone after this scope, and its
        // destructor is what is being tested.
        dropped = child->pid();
    }
    // Reaped, so no process of this pid is left, not even a zombie.
    EXPECT_NE(::waitpid(dropped, nullptr, WNOHANG), dropped);
    // Signal 0 only asks whether the pid exists. A zombie would still answer with 0, so -1 shows
    // that the child was reaped as well as killed.
    EXPECT_EQ(::kill(dropped, 0), -1);

    pid_t kept = 0;
    {
        auto child = spawn(Command{
            .program = "sleep", .args = {test::unique_sleep_seconds()}, .kill_on_drop = false});
        ASSERT_TRUE(child.ok());
        kept = child->pid();
    }
    EXPECT_EQ(::kill(kept, 0), 0);
    ::kill(kept, SIGKILL);
    // With kill_on_drop off nobody else ends or reaps this child, so the test does both itself.
    EXPECT_EQ(::waitpid(kept, nullptr, 0), kept);
}

TEST_F(ProcessTest, ReadingStopsAtTheDeadlineWhileTheWriterStaysOpen) {
    // The exec lets the sleep take over the shell's pid. It keeps the pipe's write end open, so
    // the reader sees no end of file, and killing this one pid when the child is dropped ends it.
    auto child = spawn(Command{
        .program = "/bin/sh",
        .args = {"-c", "printf early; exec sleep " + test::unique_sleep_seconds()},
        .stdout_to = Output::pipe(),
    });
    ASSERT_TRUE(child.ok());
    UniqueFd out = child->take_stdout();
    std::string text;
    // The first read waits as long as it must; the next one ends at its deadline.
    while (text.empty())
        (void)read_until_end(out.get(), std::chrono::steady_clock::now() + 10ms,
                             [&](std::string_view chunk) { text.append(chunk); });
    // Nothing more is written after "early", so this read can end only by its deadline. Had the
    // first read caught just part of the word, this one would append the rest.
    EXPECT_EQ(read_until_end(out.get(), std::chrono::steady_clock::now() + 50ms,
                             [&](std::string_view chunk) { text.append(chunk); }),
              ReadEnd::deadline);
    EXPECT_EQ(text, "early");
}

// A launcher started with few descriptors raises its own limit of open files
// at start; the programs it starts get the limit it was given, as they would
// without the launcher in between.
TEST_F(ProcessTest, TheLauncherRaisesItsLimitOfOpenFilesAndItsChildrenGetTheOneItWasGiven) {
    // Run in a forked child so that neither the low limit nor the raised one stays with the test
    // program. Failures come back as text, which then shows up in the comparison of the output.
    test::ChildEnd end = test::run_in_child({.open_files = 32}, []() -> std::string {
        raise_open_files_limit();
        rlimit own{};
        if (::getrlimit(RLIMIT_NOFILE, &own) != 0)
            return "no limit";
        // The shell prints its soft limit and then its hard one, each on its own line.
        auto child = spawn(Command{.program = "/bin/sh",
                                   .args = {"-c", "ulimit -Sn; ulimit -Hn"},
                                   .stdout_to = Output::pipe()});
        if (!child.ok())
            return "cannot start: " + child.error().message;
        std::string seen;
        UniqueFd out = child->take_stdout();
        (void)read_until_end(out.get(), std::nullopt,
                             [&](std::string_view chunk) { seen.append(chunk); });
        (void)child->wait();
        return "launcher " + std::to_string(own.rlim_cur) + " " + std::to_string(own.rlim_max) +
               "\nchild " + seen;
    });
    // The test's own hard limit is the one the forked child inherited, as only its soft limit is
    // put at 32.
    rlimit hard{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
    const std::string most = std::to_string(hard.rlim_max);
    ASSERT_TRUE(end.exited_with(0)) << end.output;
    // With a hard limit of 4096 the text is "launcher 4096 4096", then "child 32", then "4096":
    // the launcher's soft limit went up to the hard one, and the shell got the 32 back.
    EXPECT_EQ(end.output, "launcher " + most + " " + most + "\nchild 32\n" + most + "\n");
}

}  // namespace
}  // namespace lkl::process
