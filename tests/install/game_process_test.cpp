/*
 * Starts a fake Java through start_game_process and checks what the new process receives:
 * environment, arguments, working directory, descriptors, session and log. The fake records each
 * of its runs in a file, which the tests read back once the process has ended or is known to be
 * sleeping, as the record may not be there sooner. Failed starts are checked by their exact error,
 * and by what they leave in the game's log or in the record of runs.
 */
#include "install/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_java.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads Linux's /proc, where each open descriptor is a link to its target. Asked about the calling
// process itself, the result also includes the descriptor this very iteration holds open.
std::map<std::string, std::string> descriptors_of(pid_t pid) {
    std::map<std::string, std::string> found;
    fs::path folder = fs::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& entry : fs::directory_iterator(folder))
        found[entry.path().filename().string()] = fs::read_symlink(entry.path()).string();
    return found;
}

class GameProcessTest : public ::testing::Test {
  protected:
    GameProcessTest() {
        fs::create_directories(instance);
        // Put into the launcher's own environment so that its absence in the game means it was
        // removed, not that it was never there.
        sandbox.env().set("LKL_GOOGLE_CLIENT_SECRET", "the launcher's alone");
    }

    // Writes the fake game and gives a command for it.
    LaunchCommand game(test::FakeJava::Game role) {
        test::FakeJava fake;
        fake.log = run_log;
        fake.game = std::move(role);
        // The arguments include one with a space and an empty one. Both would be lost or split if
        // the command went through a shell or were joined into one string.
        return LaunchCommand{.program = fake.write(sandbox.root() / "jdk" / "bin" / "java"),
                             .current_dir = instance,
                             .args = {"-Xmx4096M", "-cp", "a b.jar:c.jar", "Main", "--uuid", ""}};
    }

    // Starts the command and waits for its end.
    int run_to_end(const LaunchCommand& command) {
        // Gives the exit code, or -1 when the start or the wait fails or there is no code; each of
        // those also fails the test. A real exit code lies between 0 and 255, so -1 cannot be
        // mistaken for one.
        auto started = start_game_process(command, identity, log_path);
        EXPECT_TRUE(started.ok()) << started.error().message;
        if (!started.ok())
            return -1;
        auto status = started->wait();
        EXPECT_TRUE(status.ok() && *status && (*status)->code);
        return status.ok() && *status && (*status)->code ? *(*status)->code : -1;
    }

    // The record grows over a test, so the latest run is the last entry. An empty record fails the
    // test and gives a blank run, since back() on an empty vector is undefined.
    test::FakeJavaRun last_run() const {
        auto runs = test::read_fake_java_log(run_log);
        EXPECT_FALSE(runs.empty());
        return runs.empty() ? test::FakeJavaRun{} : runs.back();
    }

    test::Sandbox sandbox;
    fs::path instance = sandbox.root() / "game" / "instances" / "alpha";
    fs::path run_log = sandbox.root() / "runs.log";  // outside the data folder
    fs::path log_path = sandbox.data_dir() / "logs" / "game.log";
    LaunchIdentity identity{.name = "Steve",
                            .token = "game-token-1",
                            .backend_url = "http://127.0.0.1:9/api",
                            .uuid = std::nullopt,
                            .ticket = "ticket-1"};
};

TEST_F(GameProcessTest, TheGameSeesItsTokenTicketAndLibraryPathAndNoSecret) {
    struct Row {
        std::string name;
        std::function<void(test::EnvGuard&)> arrange;
        std::optional<std::string> ticket;
        // No value means that the variable must be absent from the game's environment, which is
        // not the same as being empty.
        std::optional<std::string> seen_ticket;
        std::optional<std::string> library_path;
    };
    std::vector<Row> rows{
        {"a ticket", [](auto&) {}, "ticket-1", "ticket-1", std::nullopt},
        {"no ticket removes the launcher's own", [](auto& env) { env.set("LKC_TICKET", "stale"); },
         std::nullopt, std::nullopt, std::nullopt},
        {"game libraries before the launcher's",
         [](auto& env) {
             env.set("LKL_GAME_LIBRARY_PATH", "/opt/gl");
             env.set("LD_LIBRARY_PATH", "/usr/local/lib");
         },
         "t", "t", "/opt/gl:/usr/local/lib"},
        {"game libraries alone",
         [](auto& env) {
             env.set("LKL_GAME_LIBRARY_PATH", "/opt/gl");
             env.unset("LD_LIBRARY_PATH");
         },
         "t", "t", "/opt/gl"},
        {"game libraries and an empty path of the launcher's",
         [](auto& env) {
             env.set("LKL_GAME_LIBRARY_PATH", "/opt/gl");
             // Joining the two without a check would give "/opt/gl:", and the dynamic linker reads
             // an empty entry as the current directory.
             env.set("LD_LIBRARY_PATH", "");
         },
         "t", "t", "/opt/gl"},
        {"no game libraries keep the launcher's",
         [](auto& env) {
             env.unset("LKL_GAME_LIBRARY_PATH");
             env.set("LD_LIBRARY_PATH", "/usr/local/lib");
         },
         "t", "t", "/usr/local/lib"},
        {"empty game libraries keep the launcher's",
         [](auto& env) {
             env.set("LKL_GAME_LIBRARY_PATH", "");
             env.set("LD_LIBRARY_PATH", "/usr/local/lib");
         },
         "t", "t", "/usr/local/lib"},
    };
    LaunchCommand command = game({});
    for (const Row& row : rows) {
        test::EnvGuard env;
        // Each row starts with all three variables absent, whatever the environment of the test
        // run holds, and then arranges its own.
        env.unset("LKC_TICKET");
        env.unset("LKL_GAME_LIBRARY_PATH");
        env.unset("LD_LIBRARY_PATH");
        row.arrange(env);
        identity.ticket = row.ticket;
        EXPECT_EQ(run_to_end(command), 0) << row.name;
        test::FakeJavaRun run = last_run();
        EXPECT_EQ(run.env_value("LKC_TOKEN"), "game-token-1") << row.name;
        EXPECT_EQ(run.env_value("LKC_BACKEND_URL"), "http://127.0.0.1:9/api") << row.name;
        EXPECT_EQ(run.env_value("LKC_TICKET"), row.seen_ticket) << row.name;
        EXPECT_EQ(run.env_value("LD_LIBRARY_PATH"), row.library_path) << row.name;
        EXPECT_EQ(run.env_value("LKL_GOOGLE_CLIENT_SECRET"), std::nullopt) << row.name;
        EXPECT_EQ(run.env_value("HOME"), sandbox.home().string()) << row.name;
        // A process's arguments can be read by other users of the machine through /proc, so the
        // token may travel in the environment only.
        for (const auto& arg : run.args)
            EXPECT_EQ(arg.find("game-token-1"), std::string::npos) << row.name;
    }
}

TEST_F(GameProcessTest, TheGameHasItsLogNullInputNoLauncherDescriptorAndItsOwnSession) {
    // The game sleeps for this unique time, which keeps it alive while it is examined and lets it
    // be told from other processes.
    std::string marker = test::unique_sleep_seconds();
    LaunchCommand command =
        game({.lines = {{1, "out 1"}, {2, "err 1"}, {1, "out 2"}, {2, "err 2"}}, .sleep = marker});
    // Descriptors the launcher holds open without close-on-exec must stay
    // with the launcher.
    int marker_pipe[2];
    // pipe and socket set no close-on-exec flag, so a child would inherit all three descriptors
    // unless the launch prevents it.
    ASSERT_EQ(::pipe(marker_pipe), 0);
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);

    auto started = start_game_process(command, identity, log_path);
    ::close(marker_pipe[0]);
    ::close(marker_pipe[1]);
    ::close(socket);
    ASSERT_TRUE(started.ok()) << started.error().message;
    pid_t pid = started->pid();
    // Until the game sleeps it may not have written its lines yet, and the checks below would
    // depend on timing.
    ASSERT_TRUE(test::wait_until_sleeping(pid, marker));

    auto descriptors = descriptors_of(pid);
    // The whole map is compared, so one descriptor too many fails. Input from /dev/null means a
    // read ends at once instead of waiting.
    EXPECT_EQ(descriptors, (std::map<std::string, std::string>{
                               {"0", "/dev/null"},
                               {"1", log_path.string()},
                               {"2", log_path.string()},
                           }));
    // A process whose session number is its own leads that session, apart from the launcher's
    // terminal and the signals sent from it.
    EXPECT_EQ(::getsid(pid), pid);
    // The launcher keeps no handle of the log for itself.
    for (const auto& [fd, target] : descriptors_of(::getpid()))
        EXPECT_NE(target, log_path.string()) << fd;
    // The lines keep the order of writing across both streams. Were the log opened twice with
    // separate offsets and no appending, one stream would overwrite the other.
    EXPECT_EQ(sandbox.read_file(log_path), "out 1\nerr 1\nout 2\nerr 2\n");

    test::FakeJavaRun run = last_run();
    // The pid handed out is the game's own, with no process in between, so a signal sent to it
    // reaches the game.
    EXPECT_EQ(run.pid, pid);
    EXPECT_EQ(run.program, command.program.string());
    EXPECT_EQ(run.args, command.args);
    EXPECT_EQ(run.cwd, instance.string());

    // Dropping the handle leaves the game running; only a kill ends it.
    { GameProcess dropped = std::move(*started); }
    EXPECT_TRUE(test::process_running_with(marker));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Succeeds only if the dropped handle has not already collected the child; it also leaves no
    // zombie behind.
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST_F(GameProcessTest, EveryLaunchStartsAnEmptyLog) {
    // Longer than what the next game writes, so without truncation the rest of the old text would
    // still follow "new".
    sandbox.write_file(log_path, "the previous game's very long output\n");
    EXPECT_EQ(run_to_end(game({.lines = {{2, "new"}}})), 0);
    EXPECT_EQ(sandbox.read_file(log_path), "new\n");
    EXPECT_EQ(run_to_end(game({.lines = {{1, "again"}}, .exit_code = 4})), 4);
    EXPECT_EQ(sandbox.read_file(log_path), "again\n");
}

TEST_F(GameProcessTest, AProgramThatCannotStartIsLaunchFailedWithAnEmptyLog) {
    sandbox.write_file(log_path, "old");
    LaunchCommand command{.program = sandbox.root() / "missing" / "java", .current_dir = instance};
    auto started = start_game_process(command, identity, log_path);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              new_error(ErrorCode::launch_failed, "No such file or directory (os error 2)"));
    EXPECT_TRUE(fs::is_regular_file(log_path));
    // The three old bytes are gone although nothing ran: the log is emptied before the program is
    // started.
    EXPECT_EQ(fs::file_size(log_path), 0u);

    command = game({});
    // Now the program exists and only the working directory is missing; the error is the same in
    // code and message.
    command.current_dir = sandbox.root() / "no-instance";
    started = start_game_process(command, identity, log_path);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              new_error(ErrorCode::launch_failed, "No such file or directory (os error 2)"));
}

TEST_F(GameProcessTest, ALogThatCannotBeMadeIsIoAndNothingStarts) {
    LaunchCommand command = game({});
    // A regular file where the log's folder should be, so the folder cannot be made.
    sandbox.write_file("data/blocked", "a file");
    auto started =
        start_game_process(command, identity, sandbox.data_dir() / "blocked" / "game.log");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), new_error(ErrorCode::io, "Not a directory (os error 20)"));

    fs::create_directories(log_path);
    started = start_game_process(command, identity, log_path);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), new_error(ErrorCode::io, "Is a directory (os error 21)"));
    // Covers both attempts above: the log is opened first, and its failure keeps the game from
    // being started.
    EXPECT_TRUE(test::read_fake_java_log(run_log).empty());
}

TEST_F(GameProcessTest, ARelativeProgramIsTheLaunchersNotTheInstances) {
    LaunchCommand command = game({});
    fs::path previous = fs::current_path();
    // The program must be found from here. Looked up after the change to the instance folder, it
    // would be sought at instances/alpha/jdk/bin/java, which does not exist.
    fs::current_path(sandbox.root());
    command.program = "jdk/bin/java";
    auto started = start_game_process(command, identity, log_path);
    // The current directory belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::current_path(previous);
    ASSERT_TRUE(started.ok()) << started.error().message;
    ASSERT_TRUE(started->wait().ok());
    EXPECT_EQ(last_run().program, (sandbox.root() / "jdk" / "bin" / "java").string());
    EXPECT_EQ(last_run().cwd, instance.string());
}

}  // namespace
}  // namespace lkl::install
