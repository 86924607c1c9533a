#pragma once

// The launcher program in its real window, for tests: child processes that a
// test starts and ends by their own ids, a WebKitWebDriver session on the
// launcher's own view, and fixtures that give each test a sandbox and, for
// page tests, a fake-backend to point the launcher at.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace lkl::test {

// A child process the test started, ended by its own id when the test is done.
class Child {
  public:
    // `env` changes the test's environment: a value sets, none unsets.
    Child(std::vector<std::string> argv,
          const std::map<std::string, std::optional<std::string>>& env,
          const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the process ended within the limit; none otherwise.
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60));
    void stop();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string read_all(const std::filesystem::path& path);
bool have_display();
// A port of 127.0.0.1 that was free a moment ago.
int free_port();

// One WebKitWebDriver session on the launcher's own view, started with
// --automation; the session is closed, and the driver stopped, at the end.
class DriverSession {
  public:
    explicit DriverSession(const std::filesystem::path& driver_log);
    ~DriverSession();

    bool ready() const { return !base_.empty(); }
    httplib::Client& client() { return client_; }
    const std::string& base() const { return base_; }

    // Calls a command through the page's bridge: the resolved value as JSON
    // text, or "rejected " and the rejection.
    std::string invoke(const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object());
    // Runs an asynchronous script in the page; it ends by calling
    // done(text), the last argument. Gives the text, or the driver's answer
    // when there was none.
    std::string run(const std::string& script,
                    const nlohmann::json& args = nlohmann::json::array());
    // The element id of the first match of a CSS selector, "" when none.
    std::string find(const std::string& selector);
    // Types into an element as a player would: keys, "\uE007" for Enter.
    // False when the driver refused.
    bool type(const std::string& selector, const std::string& keys);
    // Clicks an element where a player would: the driver refuses (false)
    // when something else would take the click there.
    bool click(const std::string& selector);

  private:
    int port_;
    Child driver_;
    httplib::Client client_;
    std::string base_;
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    std::filesystem::path runtime() const { return sandbox.root() / "runtime"; }
    std::filesystem::path log(const std::string& name) const {
        return sandbox.root() / (name + ".log");
    }
    std::string run_tool(std::vector<std::string> argv, std::optional<int>* status = nullptr);

    Sandbox sandbox;
};

// The launcher's own page in its real window against fake-backend.
class PageInWindowTest : public ProgramTest {
  protected:
    // Starts fake-backend with `scenario` and points the settings at it; the
    // backend prints each request it receives to log("backend").
    void start_backend(const std::string& scenario);
    // Waits in the page until a view shows and the fonts have loaded, then
    // reports what the page shows.
    static nlohmann::json page_report(DriverSession& session);
    // Resizes the window and saves what the view shows as <name>.png.
    static void screenshot(DriverSession& session, int width, int height, const std::string& name);
    void TearDown() override;

  private:
    std::optional<Child> backend_;
};

}  // namespace lkl::test
