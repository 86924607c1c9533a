#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/open_files.h"
#include "launcher_window.h"
#include "shell/context.h"
#include "shell/web_shell.h"
#include "support/eventually.h"
#include "support/fake_java.h"
#include "support/forked_child.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's own soft limit of open files for a while, so that the programs
// it starts get it.
class SoftLimitOfOpenFiles {
  public:
    explicit SoftLimitOfOpenFiles(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lowered = before_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftLimitOfOpenFiles() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    SoftLimitOfOpenFiles(const SoftLimitOfOpenFiles&) = delete;
    SoftLimitOfOpenFiles& operator=(const SoftLimitOfOpenFiles&) = delete;

  private:
    rlimit before_{};
};

// A process's soft and hard limit of open files, as /proc shows them.
std::string open_files_limits(pid_t pid) {
    std::istringstream limits(read_all("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files"))
            continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

TEST_F(ProgramTest, OpensOneWindowWithoutWritingToTheHomeFolder) {
    // The seam of the launcher under test means nothing to the program built
    // for players: a variable the other would refuse changes nothing here.
    ForkedChild program({LKL_PROGRAM}, {{"LKL_TEST_ENDPOINTS", "not the endpoints"}},
                        log("program"));
    ASSERT_TRUE(program.started());
    std::optional<int> status;
    // Other tests may have windows of their own on the same display: only
    // this program's count.
    std::string ids = wait_for_windows(program, status);
    ASSERT_EQ(status, 0) << ids << read_all(log("program"));
    std::istringstream lines(ids);
    std::string window;
    std::getline(lines, window);
    std::string more;
    EXPECT_FALSE(std::getline(lines, more) && !more.empty()) << "more than one window: " << ids;

    std::string geometry = run_tool({"/usr/bin/xdotool", "getwindowgeometry", window});
    EXPECT_NE(geometry.find("Geometry: 1060x680"), std::string::npos) << geometry;
    EXPECT_EQ(run_tool({"/usr/bin/xdotool", "getwindowname", window}), "Larkspire\n");
    EXPECT_FALSE(program.wait_for(0s)) << read_all(log("program"));
    program.stop();

    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.home())) {
        std::string path = entry.path().string();
        if (path.find("webkit") != std::string::npos ||
            path.find("zo-zazerede") != std::string::npos) {
            written.push_back(path);
        }
    }
    EXPECT_TRUE(written.empty()) << written.front();
}

// The start reads the update's note from the data directory before the window
// shows. A FIFO at its name is not the launcher's: it goes unread, and the
// window shows as ever.
TEST_F(ProgramTest, AFifoAtTheUpdatesNoteNeitherHoldsTheStartNorTheWindowUp) {
    fs::path note = sandbox.data_dir() / "update-files.json";
    fs::create_directories(note.parent_path());
    ASSERT_EQ(::mkfifo(note.c_str(), 0644), 0);
    auto started = std::chrono::steady_clock::now();
    ForkedChild program({LKL_PROGRAM}, {}, log("program"));
    ASSERT_TRUE(program.started());
    std::optional<int> status;
    std::string ids = wait_for_windows(program, status);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(status == 0 && !ids.empty()) << read_all(log("program"));
    std::cout << "the window showed with a FIFO at the update's note after " << took.count()
              << " ms\n";
    EXPECT_FALSE(program.wait_for(0s)) << read_all(log("program"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    program.stop();
}

// The client secret is for the token exchange alone: the web view's helpers
// (and their sandboxes) start from the program's environment, so the program
// must have dropped it before they start.
TEST_F(ProgramTest, NoProcessOfTheLauncherSeesTheClientSecret) {
    ForkedChild program({LKL_PROGRAM}, {{"LKL_GOOGLE_CLIENT_SECRET", "s3cret-of-the-launcher"}},
                        log("program"));
    ASSERT_TRUE(program.started());
    std::function<void(pid_t, std::vector<ChildProcess>&)> collect =
        [&](pid_t parent, std::vector<ChildProcess>& found) {
            for (const ChildProcess& child : children_of(parent)) {
                found.push_back(child);
                collect(child.pid, found);
            }
        };
    auto named = [](const std::vector<ChildProcess>& processes, std::string_view name) {
        return std::any_of(processes.begin(), processes.end(),
                           [&](const ChildProcess& p) { return p.name == name; });
    };
    std::vector<ChildProcess> helpers;
    ASSERT_TRUE(eventually(
        [&] {
            helpers.clear();
            collect(program.pid(), helpers);
            return named(helpers, "WebKitWebProces") && named(helpers, "WebKitNetworkPr");
        },
        60s))
        << read_all(log("program"));
    for (const ChildProcess& helper : helpers) {
        std::string environment =
            read_all(fs::path("/proc") / std::to_string(helper.pid) / "environ");
        EXPECT_EQ(environment.find("LKL_GOOGLE_CLIENT_SECRET="), std::string::npos)
            << helper.name << " " << helper.pid;
        EXPECT_EQ(environment.find("s3cret-of-the-launcher"), std::string::npos) << helper.name;
    }
    program.stop();
}

TEST_F(ProgramTest, StartFailuresEndWithTheirCodes) {
    {
        ForkedChild program({LKL_PROGRAM},
                            {{"LKL_DATA_DIR", std::nullopt},
                             {"HOME", std::nullopt},
                             {"XDG_DATA_HOME", std::nullopt}},
                            log("setup"));
        EXPECT_EQ(program.wait_for(), 1);
        EXPECT_NE(read_all(log("setup")).find("io: no data directory"), std::string::npos)
            << read_all(log("setup"));
    }
    {
        ForkedChild program({LKL_PROGRAM},
                            {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                            log("display"));
        EXPECT_EQ(program.wait_for(), 101);
        EXPECT_NE(read_all(log("display")).find("failed to start the launcher"), std::string::npos)
            << read_all(log("display"));
    }
    {
        // The data directory's lock held by a program that answers no
        // launcher: this one cannot reach it, says so and opens no window.
        fs::create_directories(sandbox.data_dir());
        ForkedChild holder({"/usr/bin/flock", "--no-fork",
                            (sandbox.data_dir() / "launcher.lock").string(), "/bin/sleep", "600"},
                           {}, log("holder"));
        // Taken once /proc/locks lists a lock of flock(1)'s own.
        const std::string owner = " " + std::to_string(holder.pid()) + " ";
        ASSERT_TRUE(eventually(
            [&] { return read_all("/proc/locks").find(owner) != std::string::npos; }, 30s));
        ForkedChild program({LKL_PROGRAM}, {}, log("held"));
        EXPECT_EQ(program.wait_for(), 1);
        EXPECT_EQ(read_all(log("held")),
                  "another launcher uses the data directory " + sandbox.data_dir().string() + "\n");
        holder.stop();
    }
}

TEST_F(ProgramTest, WebDriverDrivesTheLaunchersOwnView) {
    auto java = lkl::test::FakeJava::answering(17, log("java"))
                    .write(sandbox.root() / "jdk" / "bin" / "java");
    sandbox.write_file("data/settings.json", nlohmann::json{{"javaPath", java.string()}}.dump());
    // The launcher is given fewer descriptors than it may have: it raises its
    // own limit, and the programs it starts get the one it was given.
    rlimit given{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
    given.rlim_cur = std::min<rlim_t>(1024, given.rlim_max / 2);
    std::optional<DriverSession> started;
    {
        SoftLimitOfOpenFiles lowered(given.rlim_cur);
        started.emplace(log("driver"));
    }
    DriverSession& session = *started;
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    EXPECT_EQ(open_files_limits(session.program_pid()),
              std::to_string(given.rlim_max) + " " + std::to_string(given.rlim_max));
    auto title = session.client().Get(session.base() + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(nlohmann::json::parse(title->body)["value"], "Larkspire") << title->body;
    // A real command through the page's bridge: the gallery of the empty
    // sandbox is an empty list.
    EXPECT_EQ(session.invoke("gallery"), "[]");
    // An asynchronous command that starts a program of its own.
    EXPECT_EQ(session.invoke("java_info"), R"({"path":")" + java.string() + R"(","major":17})");
    auto runs = read_fake_java_log(log("java"));
    ASSERT_FALSE(runs.empty());
    for (const FakeJavaRun& run : runs)
        EXPECT_EQ(run.open_files, std::to_string(given.rlim_cur));
    auto closed = session.client().Delete(session.base());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200) << closed->body;
}

// The launcher pointed at the standalone fake backend signs in and reads the
// account, end to end: page bridge, dispatcher, backend client, session file.
TEST_F(ProgramTest, SignsInAgainstTheFakeBackendAndReadsTheAccount) {
    ForkedChild backend({LKL_FAKE_BACKEND, "--port", "0", "--scenario", "demo"}, {},
                        log("backend"));
    ASSERT_TRUE(backend.started());
    auto listening = listening_port(backend.pid());
    ASSERT_TRUE(listening) << read_all(log("backend"));
    int backend_port = *listening;
    httplib::Client probe("127.0.0.1", backend_port);
    eventually([&] { return static_cast<bool>(probe.Get("/v1/status")); }, 30s, 50ms);
    std::string backend_url = "http://127.0.0.1:" + std::to_string(backend_port);
    sandbox.write_file("data/settings.json", nlohmann::json{{"backendUrl", backend_url}}.dump());

    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    EXPECT_EQ(session.invoke("account"), "null");
    std::string signed_in = session.invoke("login", {{"login", " Steve "}, {"password", "secret"}});
    auto account = nlohmann::json::parse(signed_in, nullptr, false);
    ASSERT_TRUE(account.is_object()) << signed_in << read_all(log("backend"));
    EXPECT_EQ(account["name"], "Steve");
    EXPECT_EQ(nlohmann::json::parse(session.invoke("account"), nullptr, false)["name"], "Steve");
    EXPECT_TRUE(fs::exists(sandbox.root() / "data" / "session.json"));
    EXPECT_EQ(
        session.invoke("login", {{"login", "Steve"}, {"password", "wrong"}}).rfind("rejected {", 0),
        0u);
    backend.stop();
}

// The launcher's own page in its real window against fake-backend: which view
// the start leads to, whether the fonts loaded and every text was filled,
// and screenshots at the smallest and a large window size to look at.
TEST_F(PageInWindowTest, ABackendWithNobodySignedInShowsTheSignInView) {
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto report = page_report(session);
    EXPECT_EQ(report["view"], "auth") << report.dump() << read_all(log("backend"));
    EXPECT_EQ(report["offline"], false) << report.dump();
    EXPECT_EQ(report["rubik"], true) << report.dump();
    EXPECT_EQ(report["icons"], true) << report.dump();
    EXPECT_EQ(report["loaded"], 3) << report.dump();
    EXPECT_EQ(report["raw"], nlohmann::json::array()) << report.dump();
    session.screenshot(860, 580, "window-small-auth");
    session.screenshot(1920, 1080, "window-large-auth");
}

TEST_F(PageInWindowTest, ABackendThatIsDownShowsTheOfflineBanner) {
    start_backend("down");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto report = page_report(session);
    EXPECT_EQ(report["view"], "auth") << report.dump();
    EXPECT_EQ(report["offline"], true) << report.dump();
    session.screenshot(860, 580, "window-small-offline");
}

// restart() replaces the process: run it in a child of the test.
TEST(Restart, ExecutesTheProgramWithTheVariablesAddedNoInheritedDescriptorsAndTheGivenLimit) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "restarted.txt";
    ChildEnd end = run_in_child({}, [&]() -> std::string {
        int leaked[2];
        if (::pipe(leaked) != 0)
            ::_exit(3);  // open without close-on-exec, on purpose
        // An older value is replaced, not listed twice.
        ::setenv("LKL_UPDATED", "stale", 1);
        // The launcher was given few descriptors and raised its limit.
        rlimit few{};
        ::getrlimit(RLIMIT_NOFILE, &few);
        few.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            ::_exit(7);
        raise_open_files_limit();
        shell::ShellOptions options;
        options.restart_arguments = {"-c", "echo \"$LKL_UPDATED\" > '" + out.string() +
                                               "'; env | grep -c '^LKL_UPDATED=' >> '" +
                                               out.string() + "'; ls /proc/self/fd >> '" +
                                               out.string() + "'; ulimit -Sn >> '" + out.string() +
                                               "'"};
        shell::WebShell shell(shell::build_context({}, {}), options);
        auto restarted = shell.restart("/bin/sh", {{"LKL_UPDATED", "0.2.4"}});
        ::_exit(restarted.ok() ? 4 : 5);
    });
    ASSERT_TRUE(end.exited_with(0)) << end.status << " " << end.output;
    // ls sees its standard streams and the folder it lists, nothing else;
    // the new program starts from the limit of open files the launcher was
    // given, to raise it itself.
    EXPECT_EQ(read_all(out), "0.2.4\n1\n0\n1\n2\n3\n64\n");
}

TEST(Restart, AProgramThatCannotBeStartedGivesTheErrorAndTheLauncherGoesOn) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "error.txt";
    ChildEnd end = run_in_child({}, [&]() -> std::string {
        ::unsetenv("LKL_UPDATED");
        shell::WebShell shell(shell::build_context({}, {}), {});
        auto restarted = shell.restart(sandbox.root() / "missing", {{"LKL_UPDATED", "0.2.4"}});
        std::ofstream(out) << (restarted.ok() ? "ok" : display_error(restarted.error()));
        ::_exit(std::getenv("LKL_UPDATED") ? 6 : 0);
    });
    ASSERT_TRUE(end.exited_with(0)) << end.status << " " << end.output;
    EXPECT_EQ(read_all(out), display_error(error_from_io(ENOENT)));
}

}  // namespace
}  // namespace lkl::test
