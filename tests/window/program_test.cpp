#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "shell/context.h"
#include "shell/leftovers.h"
#include "shell/web_shell.h"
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

int free_port() {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// One WebKitWebDriver session on the launcher's own view, started with
// --automation; the session is closed, and the driver stopped, at the end.
class DriverSession {
  public:
    DriverSession(const fs::path& driver_log)
        : port_(free_port()),
          driver_({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, {}, driver_log),
          client_("127.0.0.1", port_) {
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
    int port_;
    Child driver_;
    httplib::Client client_;
    std::string base_;
};

TEST_F(ProgramTest, WebDriverDrivesTheLaunchersOwnView) {
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto title = session.client().Get(session.base() + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(nlohmann::json::parse(title->body)["value"], "Larkspire") << title->body;
    // A real command through the page's bridge: the gallery of the empty
    // sandbox is an empty list.
    EXPECT_EQ(session.invoke("gallery"), "[]");
    auto closed = session.client().Delete(session.base());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200) << closed->body;
}

// The launcher pointed at the standalone fake backend signs in and reads the
// account, end to end: page bridge, dispatcher, backend client, session file.
TEST_F(ProgramTest, SignsInAgainstTheFakeBackendAndReadsTheAccount) {
    int backend_port = free_port();
    Child backend({LKL_FAKE_BACKEND, "--port", std::to_string(backend_port), "--scenario", "demo"},
                  {}, log("backend"));
    ASSERT_TRUE(backend.started());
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

// The launcher's own page in its real window against fake-backend: which view
// the start leads to, whether the fonts loaded and every text was filled,
// and screenshots at the smallest and a large window size to look at.
class PageInWindowTest : public ProgramTest {
  protected:
    // Starts fake-backend with `scenario` and points the settings at it.
    void start_backend(const std::string& scenario) {
        int port = free_port();
        backend_.emplace(std::vector<std::string>{LKL_FAKE_BACKEND, "--port", std::to_string(port),
                                                  "--scenario", scenario},
                         std::map<std::string, std::optional<std::string>>{}, log("backend"));
        httplib::Client probe("127.0.0.1", port);
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!probe.Get("/v1/status") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        // The changelog of this version counts as seen, so no dialog covers the view.
        sandbox.write_file(
            "data/settings.json",
            nlohmann::json{{"backendUrl", "http://127.0.0.1:" + std::to_string(port)},
                           {"seenVersion", "0.2.3"}}
                .dump());
    }

    // Waits in the page until a view shows and the fonts have loaded, then
    // reports what the page shows.
    static nlohmann::json page_report(DriverSession& session) {
        nlohmann::json script = {{"script", R"js(
              const done = arguments[arguments.length - 1];
              const check = () => {
                const view = [...document.querySelectorAll(".view")].find((v) => !v.hidden);
                if (!view) return setTimeout(check, 50);
                document.fonts.ready.then(() => done(JSON.stringify({
                  view: view.id,
                  offline: !document.querySelector("#offline").hidden,
                  rubik: document.fonts.check("15px Rubik", "Привет, Larkspire"),
                  icons: document.fonts.check('22px "Material Symbols Rounded"', ""),
                  loaded: [...document.fonts].filter((f) => f.status === "loaded").length,
                  raw: [...document.querySelectorAll("[data-t]")]
                         .filter((e) => e.textContent === "" || e.textContent === e.dataset.t)
                         .map((e) => e.dataset.t),
                })));
              };
              check();)js"},
                                 {"args", nlohmann::json::array()}};
        auto answer = session.client().Post(session.base() + "/execute/async", script.dump(),
                                            "application/json");
        if (!answer)
            return {{"error", "no answer from the driver"}};
        auto value = nlohmann::json::parse(answer->body, nullptr, false);
        if (!value.contains("value") || !value["value"].is_string())
            return {{"error", answer->body}};
        return nlohmann::json::parse(value["value"].get<std::string>(), nullptr, false);
    }

    // Resizes the window and saves what the view shows as <name>.png.
    static void screenshot(DriverSession& session, int width, int height, const std::string& name) {
        nlohmann::json rect = {{"width", width}, {"height", height}};
        session.client().Post(session.base() + "/window/rect", rect.dump(), "application/json");
        // Two frames, so the page is laid out and painted at the new size.
        nlohmann::json settle = {
            {"script",
             "const done = arguments[0];"
             "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 600)));"},
            {"args", nlohmann::json::array()}};
        session.client().Post(session.base() + "/execute/async", settle.dump(), "application/json");
        auto shot = session.client().Get(session.base() + "/screenshot");
        ASSERT_TRUE(shot);
        auto value = nlohmann::json::parse(shot->body, nullptr, false);
        ASSERT_TRUE(value.contains("value") && value["value"].is_string()) << shot->body;
        auto png = base64_decode(value["value"].get<std::string>());
        ASSERT_TRUE(png);
        fs::create_directories(LKL_PAGE_SHOTS);
        std::ofstream(fs::path(LKL_PAGE_SHOTS) / (name + ".png"), std::ios::binary) << *png;
    }

    void TearDown() override {
        if (backend_)
            backend_->stop();
    }

  private:
    std::optional<Child> backend_;
};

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
    screenshot(session, 860, 580, "window-small-auth");
    screenshot(session, 1920, 1080, "window-large-auth");
}

TEST_F(PageInWindowTest, ABackendThatIsDownShowsTheOfflineBanner) {
    start_backend("down");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    auto report = page_report(session);
    EXPECT_EQ(report["view"], "auth") << report.dump();
    EXPECT_EQ(report["offline"], true) << report.dump();
    screenshot(session, 860, 580, "window-small-offline");
}

TEST(UpdateLeftovers, RemovesTheOldProgramAndIgnoresFailures) {
    Sandbox sandbox;
    fs::path program = sandbox.write_file("bin/zo-zazerede", "new");
    sandbox.write_file("bin/zo-zazerede.old", "old");
    sandbox.write_file("bin/other.old", "kept");
    shell::cleanup_update_leftovers(program.string());
    EXPECT_TRUE(fs::exists(program));
    EXPECT_FALSE(fs::exists(program.string() + ".old"));
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "other.old"));
    // Nothing left to remove, or no program path at all: nothing happens.
    shell::cleanup_update_leftovers(program.string());
    shell::cleanup_update_leftovers("");
    EXPECT_TRUE(fs::exists(program));
}

// restart() replaces the process: run it in a child of the test.
TEST(Restart, ExecutesTheProgramPathWithTheEnvironmentAndNoInheritedDescriptors) {
    Sandbox sandbox;
    fs::path out = sandbox.root() / "restarted.txt";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int leaked[2];
        if (::pipe(leaked) != 0)
            ::_exit(3);  // open without close-on-exec, on purpose
        ::setenv("LKL_UPDATED", "0.2.4", 1);
        shell::ShellOptions options;
        options.program_path = "/bin/sh";
        options.restart_arguments = {"-c", "echo \"$LKL_UPDATED\" > '" + out.string() +
                                               "'; ls /proc/self/fd >> '" + out.string() + "'"};
        shell::WebShell shell(shell::build_context({}, {}), options);
        shell.restart();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // ls sees its standard streams and the folder it lists, nothing else.
    EXPECT_EQ(read_all(out), "0.2.4\n0\n1\n2\n3\n");
}

}  // namespace
}  // namespace lkl::test
