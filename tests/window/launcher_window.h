#pragma once

// The launcher program in its real window, for tests: a WebKitWebDriver
// session on the launcher's own view, and fixtures that give each test a
// sandbox and, for page tests, a fake-backend to point the launcher at. The
// programs they start are the kit's ForkedChild, ended by their own ids.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl::test {

bool have_display();
// The launcher under test's environment with every outside service at `base`,
// so that nothing of a run leaves the machine.
EnvChanges endpoints_at(const std::string& base);
// The port a child listens on once it has bound one: the child is told port 0,
// so the system picks a free one, and the child's own sockets in
// /proc/<pid>/fd are found among the listening ones of /proc/<pid>/net/tcp.
// None when it does not listen within the limit.
std::optional<int> listening_port(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30));

// One WebKitWebDriver session on the launcher's own view, started with
// --automation; the session is closed, and the driver stopped, at the end.
class DriverSession {
  public:
    // `program` is the launcher to start; `env` changes the environment the
    // driver, and through it the launcher, gets.
    explicit DriverSession(const std::filesystem::path& driver_log,
                           const std::filesystem::path& program = LKL_PROGRAM,
                           const EnvChanges& env = {});
    // A session on a launcher that runs already, through its inspector
    // server at `target` ("127.0.0.1:<port>"). WebKit ends a session when the
    // page's web process dies; the launcher goes on, and this is how a test
    // looks at it again.
    DriverSession(const std::filesystem::path& driver_log, const std::string& target);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    bool ready() const { return !base_.empty(); }
    // The launcher the driver started, -1 when it has none.
    pid_t program_pid() const;
    httplib::Client& client() { return client_; }
    const std::string& base() const { return base_; }

    // Calls a command through the page's bridge: the resolved value as JSON
    // text, or "rejected " and the rejection.
    std::string invoke(const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object());
    // Runs `script` as an asynchronous script in the page: it ends by calling
    // `done` with a text, which is returned; any failure returns the driver's
    // answer instead.
    std::string run(const std::string& script,
                    const nlohmann::json& args = nlohmann::json::array());
    // Waits in the page until `condition` (a script expression) holds, for at
    // most `seconds` (up to 110); gives "ok", or "timed out: " and what the
    // expression `detail` says then.
    std::string wait_for(const std::string& condition,
                         const std::string& detail = "document.body.innerText", int seconds = 60);
    // The element id of the first match of a CSS selector, "" when none.
    std::string find(const std::string& selector);
    // Types into an element as a player would: keys, "\uE007" for Enter.
    // False when the driver refused.
    bool type(const std::string& selector, const std::string& keys);
    // Clicks an element where a player would: the driver refuses (false)
    // when something else would take the click there.
    bool click(const std::string& selector);
    // Moves the mouse to a point of the view, as a player moves it away.
    bool move_pointer(int x, int y);
    // Waits until the entries under way have ended (5 s at most), so that a
    // click after it lands where the element stays, not where it passes.
    void settle();
    // Resizes the window and saves what the view shows as <name>.png among
    // the page screenshots.
    void screenshot(int width, int height, const std::string& name);

  private:
    void start_session(const nlohmann::json& capabilities);
    // The launcher's window on the X display, "" when none shows.
    std::string visible_window();

    std::filesystem::path tool_log_;
    ForkedChild driver_;
    httplib::Client client_;
    std::string base_;
};

// The program in a sandbox: its home folder, data folder and runtime folder.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // A failed test prints the end of every log its programs wrote, so a
    // failure on a machine nobody can look at still shows what happened.
    void TearDown() override;
    std::filesystem::path runtime() const { return sandbox.root() / "runtime"; }
    std::filesystem::path log(const std::string& name) const {
        return sandbox.root() / (name + ".log");
    }
    // Runs a tool to its end (at most 90 s) and gives what it printed.
    std::string run_tool(std::vector<std::string> argv, std::optional<int>* status = nullptr);
    // One look for the visible windows named Larkspire of `program`, or of
    // every program on the display when it is none: xdotool's ids, one a line,
    // from the bottom of the stack to its top, and its status (0 when it found
    // some, 1 when there were none). xdotool gives up when another window
    // vanishes while it walks the tree, which happens often while many tests
    // open and close windows: a caller looks again while it complains.
    std::string find_windows(std::optional<pid_t> program, std::optional<int>* status);
    // Looks for `program`'s windows until one shows, the program ends, or a
    // minute has passed: the ids of the last look, and its status.
    std::string wait_for_windows(ForkedChild& program, std::optional<int>& status);

    Sandbox sandbox;
};

// The launcher's own page in its real window against fake-backend.
class PageInWindowTest : public ProgramTest {
  protected:
    // Starts fake-backend with `scenario` and points the settings at it; the
    // changelog of this version counts as seen, so no dialog covers the view.
    // The backend prints each request it receives to log("backend"). Gives
    // the backend's address.
    // `options` go to fake-backend after the scenario.
    std::string start_backend(const std::string& scenario,
                              const std::vector<std::string>& options = {});
    // Waits in the page until a view shows and the fonts have loaded, then
    // reports what the page shows.
    static nlohmann::json page_report(DriverSession& session);
    void TearDown() override;

  private:
    std::optional<ForkedChild> backend_;
};

}  // namespace lkl::test
