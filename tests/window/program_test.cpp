#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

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

TEST_F(ProgramTest, OpensOneWindowWithoutWritingToTheHomeFolder) {
    // The seam of the launcher under test means nothing to the program built
    // for players: a variable the other would refuse changes nothing here.
    ForkedChild program({LKL_PROGRAM}, {{"LKL_TEST_ENDPOINTS", "not the endpoints"}},
                        log("program"));
    ASSERT_TRUE(program.started());
    std::optional<int> status;
    // Other tests may have windows of their own on the same display: only
    // this program's count. xdotool gives up when one of those vanishes while
    // it walks the window tree, which happens often while many tests open and
    // close windows, so single quick searches are repeated until one finds the
    // window (or the program has ended, or a minute has passed).
    std::string ids;
    eventually(
        [&] {
            if (program.wait_for(0s))
                return true;
            ids = run_tool(
                {"/usr/bin/timeout", "20", "/usr/bin/xdotool", "search", "--all", "--onlyvisible",
                 "--pid", std::to_string(program.pid()), "--name", "^Larkspire$"},
                &status);
            return status == 0 && !ids.empty();
        },
        60s, 100ms);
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
}

TEST_F(ProgramTest, WebDriverDrivesTheLaunchersOwnView) {
    auto java = lkl::test::FakeJava::answering(17).write(sandbox.root() / "jdk" / "bin" / "java");
    sandbox.write_file("data/settings.json", nlohmann::json{{"javaPath", java.string()}}.dump());
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto title = session.client().Get(session.base() + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(nlohmann::json::parse(title->body)["value"], "Larkspire") << title->body;
    // A real command through the page's bridge: the gallery of the empty
    // sandbox is an empty list.
    EXPECT_EQ(session.invoke("gallery"), "[]");
    // An asynchronous command that starts a program of its own.
    EXPECT_EQ(session.invoke("java_info"), R"({"path":")" + java.string() + R"(","major":17})");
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
TEST(Restart, ExecutesTheProgramWithTheVariablesAddedAndNoInheritedDescriptors) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "restarted.txt";
    ChildEnd end = run_in_child({}, [&]() -> std::string {
        int leaked[2];
        if (::pipe(leaked) != 0)
            ::_exit(3);  // open without close-on-exec, on purpose
        // An older value is replaced, not listed twice.
        ::setenv("LKL_UPDATED", "stale", 1);
        shell::ShellOptions options;
        options.restart_arguments = {"-c", "echo \"$LKL_UPDATED\" > '" + out.string() +
                                               "'; env | grep -c '^LKL_UPDATED=' >> '" +
                                               out.string() + "'; ls /proc/self/fd >> '" +
                                               out.string() + "'"};
        shell::WebShell shell(shell::build_context({}, {}), options);
        auto restarted = shell.restart("/bin/sh", {{"LKL_UPDATED", "0.2.4"}});
        ::_exit(restarted.ok() ? 4 : 5);
    });
    ASSERT_TRUE(end.exited_with(0)) << end.status << " " << end.output;
    // ls sees its standard streams and the folder it lists, nothing else.
    EXPECT_EQ(read_all(out), "0.2.4\n1\n0\n1\n2\n3\n");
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
