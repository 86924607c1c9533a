#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/web_shell.h"
#include "support/fake_java.h"
#include "support/sandbox.h"

extern char** environ;

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process the test started, ended by its own id when the test is done.
class Child {
  public:
    // `env` changes the test's environment: a value sets, none unsets.
    Child(std::vector<std::string> argv,
          const std::map<std::string, std::optional<std::string>>& env, const fs::path& output) {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos)
                merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : env) {
            if (value) {
                merged[name] = *value;
            } else {
                merged.erase(name);
            }
        }
        std::vector<std::string> env_text;
        for (const auto& [name, value] : merged)
            env_text.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (auto& text : env_text)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        for (auto& text : argv)
            args.push_back(text.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the process ended within the limit; none otherwise.
    std::optional<int> wait(std::chrono::seconds limit = 60s) {
        // Looks at least once, so that wait(0s) tells whether it has ended.
        auto end = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    void stop() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGTERM);
            if (!wait(20s)) {
                ::kill(pid_, SIGKILL);
                wait(20s);
            }
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool have_display() {
    return std::getenv("DISPLAY") && *std::getenv("DISPLAY");
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_display())
            GTEST_SKIP() << "no display to open a window on";
        // Runtime files (the web sandbox's) go outside the home folder, so the
        // home folder shows exactly what the launcher and WebKit write there.
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        sandbox.env().set("XDG_RUNTIME_DIR", runtime().string());
    }
    fs::path runtime() const { return sandbox.root() / "runtime"; }
    fs::path log(const std::string& name) const { return sandbox.root() / (name + ".log"); }

    std::string run_tool(std::vector<std::string> argv, std::optional<int>* status = nullptr) {
        Child tool(std::move(argv), {}, log("tool"));
        auto code = tool.wait(90s);
        if (status)
            *status = code;
        return read_all(log("tool"));
    }

    Sandbox sandbox;
};

TEST_F(ProgramTest, OpensOneWindowWithoutWritingToTheHomeFolder) {
    Child program({LKL_PROGRAM}, {}, log("program"));
    ASSERT_TRUE(program.started());
    std::optional<int> status;
    // Other tests may have windows of their own on the same display: only
    // this program's count. xdotool gives up when one of those vanishes while
    // it walks the window tree, which happens often while many tests open and
    // close windows, so single quick searches are repeated until one finds the
    // window (or the program has ended, or a minute has passed).
    std::string ids;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && !program.wait(0s)) {
        ids = run_tool(
            {"/usr/bin/timeout", "20", "/usr/bin/xdotool", "search", "--all", "--onlyvisible",
             "--pid", std::to_string(program.pid()), "--name", "^Larkspire$"},
            &status);
        if (status == 0 && !ids.empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(status, 0) << ids << read_all(log("program"));
    std::istringstream lines(ids);
    std::string window;
    std::getline(lines, window);
    std::string more;
    EXPECT_FALSE(std::getline(lines, more) && !more.empty()) << "more than one window: " << ids;

    std::string geometry = run_tool({"/usr/bin/xdotool", "getwindowgeometry", window});
    EXPECT_NE(geometry.find("Geometry: 1060x680"), std::string::npos) << geometry;
    EXPECT_EQ(run_tool({"/usr/bin/xdotool", "getwindowname", window}), "Larkspire\n");
    EXPECT_FALSE(program.wait(0s)) << read_all(log("program"));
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

TEST_F(ProgramTest, StartFailuresEndWithTheirCodes) {
    {
        Child program({LKL_PROGRAM},
                      {{"LKL_DATA_DIR", std::nullopt},
                       {"HOME", std::nullopt},
                       {"XDG_DATA_HOME", std::nullopt}},
                      log("setup"));
        EXPECT_EQ(program.wait(), 1);
        EXPECT_NE(read_all(log("setup")).find("io: no data directory"), std::string::npos)
            << read_all(log("setup"));
    }
    {
        Child program({LKL_PROGRAM}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                      log("display"));
        EXPECT_EQ(program.wait(), 101);
        EXPECT_NE(read_all(log("display")).find("failed to start the launcher"), std::string::npos)
            << read_all(log("display"));
    }
}

// The port a child listens on once it has bound one: the child is told port 0,
// so the system picks a free one, and the child's own sockets in
// /proc/<pid>/fd are found among the listening ones of /proc/<pid>/net/tcp.
// None when it does not listen within the limit.
std::optional<int> listening_port(pid_t pid, std::chrono::seconds limit = 30s) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::set<std::string> sockets;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(proc / "fd", ignored)) {
            std::string target = fs::read_symlink(entry.path(), ignored).string();
            if (target.starts_with("socket:[") && target.ends_with("]"))
                sockets.insert(target.substr(8, target.size() - 9));
        }
        std::ifstream table(proc / "net" / "tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            // sl local remote state queues timer retransmits uid timeout inode
            std::istringstream fields(line);
            std::string column[10];
            for (std::string& value : column)
                fields >> value;
            if (column[3] == "0A" && sockets.count(column[9]))
                return std::stoi(column[1].substr(column[1].find(':') + 1), nullptr, 16);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// One WebKitWebDriver session on the launcher's own view, started with
// --automation; the session is closed, and the driver stopped, at the end.
class DriverSession {
  public:
    DriverSession(const fs::path& driver_log)
        : driver_({"/usr/bin/WebKitWebDriver", "--port=0"}, {}, driver_log),
          client_("127.0.0.1", driver_.started() ? listening_port(driver_.pid()).value_or(0) : 0) {
        client_.set_read_timeout(60, 0);
        auto end = std::chrono::steady_clock::now() + 30s;
        while (driver_.started() && !client_.Get("/status") &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        nlohmann::json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions",
                 {{"binary", LKL_PROGRAM}, {"args", {"--automation"}}}}}}}}};
        auto created = client_.Post("/session", capabilities.dump(), "application/json");
        if (!created)
            return;
        auto session = nlohmann::json::parse(created->body, nullptr, false);
        if (session.contains("value") && session["value"].contains("sessionId"))
            base_ = "/session/" + session["value"]["sessionId"].get<std::string>();
    }
    ~DriverSession() {
        if (!base_.empty())
            client_.Delete(base_);
        driver_.stop();
    }

    bool ready() const { return !base_.empty(); }
    httplib::Client& client() { return client_; }
    const std::string& base() const { return base_; }

    // Calls a command through the page's bridge: the resolved value as JSON
    // text, or "rejected " and the rejection.
    std::string invoke(const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object()) {
        nlohmann::json script = {
            {"script",
             "const done = arguments[arguments.length - 1];"
             "window.lkl.invoke(arguments[0], arguments[1]).then("
             "(v) => done(JSON.stringify(v)), (e) => done('rejected ' + JSON.stringify(e)));"},
            {"args", {command, args}}};
        auto answer = client_.Post(base_ + "/execute/async", script.dump(), "application/json");
        if (!answer)
            return "no answer from the driver";
        auto value = nlohmann::json::parse(answer->body, nullptr, false);
        if (!value.contains("value") || !value["value"].is_string())
            return answer->body;
        return value["value"].get<std::string>();
    }

  private:
    Child driver_;
    httplib::Client client_;
    std::string base_;
};

TEST_F(ProgramTest, WebDriverDrivesTheLaunchersOwnView) {
    auto java = lkl::test::FakeJava::answering(17).write(sandbox.root() / "jdk" / "bin" / "java");
    sandbox.write_file("data/settings.json", nlohmann::json{{"javaPath", java.string()}}.dump());
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto title = session.client().Get(session.base() + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(nlohmann::json::parse(title->body)["value"], "Larkspire Launcher") << title->body;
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
    Child backend({LKL_FAKE_BACKEND, "--port", "0", "--scenario", "demo"}, {}, log("backend"));
    ASSERT_TRUE(backend.started());
    auto listening = listening_port(backend.pid());
    ASSERT_TRUE(listening) << read_all(log("backend"));
    int backend_port = *listening;
    httplib::Client probe("127.0.0.1", backend_port);
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!probe.Get("/v1/status") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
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

// restart() replaces the process: run it in a child of the test.
TEST(Restart, ExecutesTheProgramWithTheVariablesAddedAndNoInheritedDescriptors) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "restarted.txt";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // ls sees its standard streams and the folder it lists, nothing else.
    EXPECT_EQ(read_all(out), "0.2.4\n1\n0\n1\n2\n3\n");
}

TEST(Restart, AProgramThatCannotBeStartedGivesTheErrorAndTheLauncherGoesOn) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "error.txt";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("LKL_UPDATED");
        shell::WebShell shell(shell::build_context({}, {}), {});
        auto restarted = shell.restart(sandbox.root() / "missing", {{"LKL_UPDATED", "0.2.4"}});
        std::ofstream(out) << (restarted.ok() ? "ok" : display_error(restarted.error()));
        ::_exit(std::getenv("LKL_UPDATED") ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_all(out), display_error(error_from_io(ENOENT)));
}

}  // namespace
}  // namespace lkl::test
