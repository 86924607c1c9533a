/*
 * Drives the launcher's real window from tests by two routes: WebDriver requests over HTTP to a
 * driver process, and X tools run as child processes. A session starts the driver, learns its port
 * from /proc, waits until it answers and opens a session whose path prefixes every later request.
 * Page scripts go through run(), which reports failure as text rather than by throwing, so callers
 * compare the answer or look for an expected key. The fixtures prepare the sandbox before a
 * program starts, and print its logs after a failure.
 */
#include "launcher_window.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "core/text.h"
#include "support/eventually.h"

namespace lkl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty DISPLAY counts as none. The null test comes first because getenv gives null for an
// unset variable, which must not be dereferenced.
bool have_display() {
    return std::getenv("DISPLAY") && *std::getenv("DISPLAY");
}

EnvChanges endpoints_at(const std::string& base) {
    nlohmann::json endpoints;
    // All five services share one address, so whatever listens at `base` gets the requests for
    // each of them.
    for (const char* key : {"minecraftMeta", "minecraftResources", "minecraftLibraries",
                            "javaRuntimeApi", "neoforgeMaven"})
        endpoints[key] = base;
    return {{"LKL_TEST_ENDPOINTS", endpoints.dump()}};
}

std::optional<int> listening_port(pid_t pid, std::chrono::seconds limit) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    auto port_now = [&]() -> std::optional<int> {
        std::set<std::string> sockets;
        std::error_code ignored;
        // With the error code, a folder that cannot be opened gives an empty walk instead of an
        // exception. A link that cannot be read gives an empty target, which fails the test below.
        for (const auto& entry : fs::directory_iterator(proc / "fd", ignored)) {
            std::string target = fs::read_symlink(entry.path(), ignored).string();
            // A socket's link reads like "socket:[12345]", 14 characters: 8 before the number and
            // 1 after it, so substr(8, 14 - 9) gives "12345".
            if (target.starts_with("socket:[") && target.ends_with("]"))
                sockets.insert(target.substr(8, target.size() - 9));
        }
        // This table covers the process's whole network namespace, other programs' sockets
        // included, which is why a row counts only when its inode is among those gathered above.
        std::ifstream table(proc / "net" / "tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            // sl local remote state queues timer retransmits uid timeout inode
            std::istringstream fields(line);
            std::string column[10];
            for (std::string& value : column)
                fields >> value;
            // State 0A is a listening socket. The local column is address:port in hexadecimal, so
            // "0100007F:1F90" gives "1F90", which read in base 16 is 8080.
            if (column[3] == "0A" && sockets.count(column[9]))
                return std::stoi(column[1].substr(column[1].find(':') + 1), nullptr, 16);
        }
        return std::nullopt;
    };
    // Each look gathers the sockets anew, since the child may open its listening one after an
    // earlier look.
    return eventually_seen(
        port_now, [](const std::optional<int>& port) { return port.has_value(); }, limit, 50ms);
}

// Members are built in the order the class declares them, and client_ needs the pid of driver_, so
// driver_ must stay declared before it. A driver that did not start, or never listens, gives port
// 0; the requests then fail and ready() stays false.
DriverSession::DriverSession(const fs::path& driver_log, const fs::path& program,
                             const EnvChanges& env)
    : tool_log_(driver_log.string() + ".tools"),
      driver_({"/usr/bin/WebKitWebDriver", "--port=0"}, env, driver_log),
      client_("127.0.0.1", driver_.started() ? listening_port(driver_.pid()).value_or(0) : 0) {
    start_session({{"capabilities",
                    {{"alwaysMatch",
                      {{"webkitgtk:browserOptions",
                        {{"binary", program.string()}, {"args", {"--automation"}}}}}}}}});
}

// The type of the second argument picks the constructor: a std::string is a target to join, an
// fs::path a program to start. A bare string literal converts to both equally well and does not
// compile.
DriverSession::DriverSession(const fs::path& driver_log, const std::string& target)
    : tool_log_(driver_log.string() + ".tools"),
      driver_({"/usr/bin/WebKitWebDriver", "--port=0", "--target=" + target}, {}, driver_log),
      client_("127.0.0.1", driver_.started() ? listening_port(driver_.pid()).value_or(0) : 0) {
    start_session({{"capabilities", nlohmann::json::object()}});
}

// Every early return leaves base_ empty, which is how ready() reports a failed start and why the
// destructor then has no session to close.
void DriverSession::start_session(const nlohmann::json& capabilities) {
    // Longer than any script may run (below), so the driver always answers.
    client_.set_read_timeout(150, 0);
    // Any HTTP answer will do, whatever its status: the result is false only when the request
    // itself failed.
    if (driver_.started())
        eventually([&] { return static_cast<bool>(client_.Get("/status")); }, 30s, 50ms);
    auto created = client_.Post("/session", capabilities.dump(), "application/json");
    if (!created)
        return;
    // Without exceptions, a body that is not JSON becomes a discarded value, for which contains()
    // is false, so it ends in the same return as a refused session.
    auto session = nlohmann::json::parse(created->body, nullptr, false);
    if (!session.contains("value") || !session["value"].contains("sessionId"))
        return;
    base_ = "/session/" + session["value"]["sessionId"].get<std::string>();
    // A loaded machine may take a minute to start the page; the driver's
    // own limit for a script is 30 s.
    nlohmann::json timeouts = {{"script", 120000}};
    // The limits must stay nested: a wait_for() of at most 110 s gives its own "timed out" text
    // before the script limit of 120000 ms, and that one ends before the client's 150 s.
    client_.Post(base_ + "/timeouts", timeouts.dump(), "application/json");
}

pid_t DriverSession::program_pid() const {
    // The driver starts the launcher as its child; the system keeps no list
    // of children here, so each process's parent is looked at.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        std::string stat = read_all(entry.path() / "stat");
        // pid (command) state ppid ...: the command may hold anything but
        // ends at the last parenthesis.
        auto close = stat.rfind(')');
        // Only a process's stat line gets past here and the parent test, so the folder name turned
        // into a number below is a pid.
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        // For "812 (my (app)) S 640" the text after the last parenthesis gives state S and parent
        // 640. A child in state Z has ended but still names its parent until it is reaped, so it
        // is passed over.
        if (fields >> state >> parent && parent == driver_.pid() && state != "Z")
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

// The session is closed first because the driver has to be running to answer that request.
DriverSession::~DriverSession() {
    if (!base_.empty())
        client_.Delete(base_);
    driver_.stop();
}

// WebDriver appends its callback as the last argument, so `args` keep their places from
// arguments[0] on and `done` is found at the end however many there are.
std::string DriverSession::run(const std::string& script, const nlohmann::json& args) {
    nlohmann::json body = {{"script", "const done = arguments[arguments.length - 1];" + script},
                           {"args", args}};
    auto answer = client_.Post(base_ + "/execute/async", body.dump(), "application/json");
    if (!answer)
        return "no answer from the driver";
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    // A script error arrives as an object under "value", and done() without a text as null; both
    // return the whole body, so a failed comparison shows the reason.
    if (!value.contains("value") || !value["value"].is_string())
        return answer->body;
    return value["value"].get<std::string>();
}

// Command and arguments travel as JSON values, not pasted into the script, so they need no
// quoting. A command that resolves to undefined has no JSON text, and run() then returns the
// driver's raw answer.
std::string DriverSession::invoke(const std::string& command, const nlohmann::json& args) {
    return run(
        "window.lkl.invoke(arguments[0], arguments[1]).then("
        "(v) => done(JSON.stringify(v)), (e) => done('rejected ' + JSON.stringify(e)));",
        {command, args});
}

std::string DriverSession::wait_for(const std::string& condition, const std::string& detail,
                                    int seconds) {
    // The condition is pasted in as source and tried before the clock, so it is tested at least
    // once even with 0 seconds. One that throws, say on an element not there yet, counts as not
    // holding and is tried again after 50 ms.
    return run(
        "const end = Date.now() + arguments[0] * 1000;"
        "const check = () => {"
        "  let held = false;"
        "  try { held = Boolean(" +
            condition +
            "); } catch {}"
            "  if (held) return done('ok');"
            "  if (Date.now() > end) return done('timed out: ' + String(" +
            detail +
            "));"
            "  setTimeout(check, 50);"
            "};"
            "check();",
        {seconds});
}

std::string DriverSession::find(const std::string& selector) {
    nlohmann::json query = {{"using", "css selector"}, {"value", selector}};
    auto answer = client_.Post(base_ + "/element", query.dump(), "application/json");
    if (!answer || answer->status != 200)
        return "";
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    // The W3C name of an element reference's key.
    constexpr const char* key = "element-6066-11e4-a52e-4f735466cecf";
    if (!value.contains("value") || !value["value"].contains(key))
        return "";
    return value["value"][key].get<std::string>();
}

// The element is looked up on each call, so no reference outlives a change of the page. Nothing is
// cleared first: the keys add to what the field already holds.
bool DriverSession::type(const std::string& selector, const std::string& keys) {
    std::string element = find(selector);
    if (element.empty())
        return false;
    nlohmann::json text = {{"text", keys}};
    auto answer =
        client_.Post(base_ + "/element/" + element + "/value", text.dump(), "application/json");
    return answer && answer->status == 200;
}

bool DriverSession::click(const std::string& selector) {
    std::string element = find(selector);
    if (element.empty())
        return false;
    // WebDriver wants a JSON object as the body of a POST even when there is nothing to say, hence
    // "{}".
    auto answer = client_.Post(base_ + "/element/" + element + "/click", "{}", "application/json");
    return answer && answer->status == 200;
}

// One input source, the mouse, makes one step. The point counts from the view's top left corner,
// and one outside the view is refused. In a view 860 wide, the layout test's innerWidth - 4 gives
// the point (856, 4).
bool DriverSession::move_pointer(int x, int y) {
    nlohmann::json move = {{"actions",
                            {{{"type", "pointer"},
                              {"id", "mouse"},
                              {"parameters", {{"pointerType", "mouse"}}},
                              {"actions",
                               {{{"type", "pointerMove"},
                                 {"duration", 0},
                                 {"origin", "viewport"},
                                 {"x", x},
                                 {"y", y}}}}}}}};
    auto answer = client_.Post(base_ + "/actions", move.dump(), "application/json");
    return answer && answer->status == 200;
}

// An animation that is cancelled rejects its `finished` promise; the catch keeps that from ending
// the wait for the others. The text is not checked, so running into the limit is no failure.
void DriverSession::settle() {
    // The web view may start an entry only with its next frame. Endless
    // animations are left running.
    run("requestAnimationFrame(() => {"
        "  const entries = document.getAnimations()"
        "    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)"
        "    .map((a) => a.finished.catch(() => {}));"
        "  const limit = new Promise((settled) => setTimeout(settled, 5000));"
        "  Promise.race([Promise.all(entries), limit]).then(() => done('settled'));"
        "});");
}

std::string DriverSession::visible_window() {
    // xdotool gives up when a window vanishes while it walks the tree (the
    // web view's own come and go): only an answer without complaint counts.
    std::string found;
    bool shown = eventually(
        [&] {
            ForkedChild search(
                {"/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--name", "^Larkspire$"},
                {}, tool_log_);
            auto status = search.wait_for(20s);
            found = read_all(tool_log_);
            // A search that did not end in its 20 s has no status, which is unequal to 0, so it
            // counts as a failed look too.
            return status == 0 && !found.empty();
        },
        30s, 100ms);
    // xdotool prints one id a line, and only the first is kept; without a line break substr takes
    // the whole text.
    return shown ? found.substr(0, found.find('\n')) : "";
}

void DriverSession::screenshot(int width, int height, const std::string& name) {
    // At the screen's corner: X gives only the part of a window that lies on
    // the screen.
    nlohmann::json rect = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}};
    // The answer is not checked here, so a test that depends on the size compares the page's
    // innerWidth and innerHeight itself, as the layout tests do.
    client_.Post(base_ + "/window/rect", rect.dump(), "application/json");
    // Entries settle first, then two frames, so the page is laid out and
    // painted at the new size.
    settle();
    run("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
    // Taken from the X display: a view that paints only what changes makes
    // no new paint for a page that stands still, and the driver's own
    // screenshot waits for the next one.
    const std::string window = visible_window();
    // A failed ASSERT leaves only this function: the test is marked as failed, but its body runs
    // on after the call.
    ASSERT_FALSE(window.empty()) << "no window of the launcher shows";
    fs::create_directories(LKL_PAGE_SHOTS);
    const fs::path file = fs::path(LKL_PAGE_SHOTS) / (name + ".png");
    ForkedChild import({"/usr/bin/import", "-window", window, file.string()}, {}, tool_log_);
    ASSERT_EQ(import.wait_for(60s), 0) << read_all(tool_log_);
}

void ProgramTest::SetUp() {
    // The skip returns from SetUp at once and the test body does not run, so nothing below happens
    // without a display.
    if (!have_display())
        GTEST_SKIP() << "no display to open a window on";
    // Runtime files (the web sandbox's) go outside the home folder, so the
    // home folder shows exactly what the launcher and WebKit write there.
    fs::create_directories(runtime());
    // The XDG rules ask for a runtime folder that only its owner can enter, and this replaces
    // whatever permissions the folder was created with.
    fs::permissions(runtime(), fs::perms::owner_all);
    sandbox.env().set("XDG_RUNTIME_DIR", runtime().string());
}

// All tools write to the one log "tool", so the text is read before another call can start. After
// 90 s without an end, `status` holds no value.
std::string ProgramTest::run_tool(std::vector<std::string> argv, std::optional<int>* status) {
    ForkedChild tool(std::move(argv), {}, log("tool"));
    auto code = tool.wait_for(90s);
    if (status)
        *status = code;
    return read_all(log("tool"));
}

std::string ProgramTest::find_windows(std::optional<pid_t> program, std::optional<int>* status) {
    // The timeout tool ends a stuck search after 20 s, well inside run_tool()'s 90 s, and exits
    // with 124, which callers can tell from xdotool's 0 and 1. With --all a window must match both
    // pid and name.
    std::vector<std::string> argv{"/usr/bin/timeout", "20",    "/usr/bin/xdotool",
                                  "search",           "--all", "--onlyvisible"};
    if (program) {
        argv.push_back("--pid");
        argv.push_back(std::to_string(*program));
    }
    argv.push_back("--name");
    argv.push_back("^Larkspire$");
    return run_tool(std::move(argv), status);
}

std::string ProgramTest::wait_for_windows(ForkedChild& program, std::optional<int>& status) {
    std::string ids;
    eventually(
        [&] {
            // A program that has ended will show no window, so the wait stops early. If that
            // happens before the first look, `status` is left as the caller set it. Callers should
            // test it before the ids, since a failed look's output is returned as well.
            if (program.wait_for(0s))
                return true;
            ids = find_windows(program.pid(), &status);
            return status == 0 && !ids.empty();
        },
        60s, 100ms);
    return ids;
}

std::string PageInWindowTest::start_backend(const std::string& scenario,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> argv{LKL_FAKE_BACKEND, "--port", "0", "--scenario", scenario};
    argv.insert(argv.end(), options.begin(), options.end());
    backend_.emplace(argv, EnvChanges{}, log("backend"));
    // The backend listens before its world is filled in (an offered update
    // takes a moment to read); its first line comes once everything is, and
    // names its address.
    std::string url;
    if (backend_->started()) {
        eventually(
            [&] {
                std::string printed = read_all(log("backend"));
                auto line_end = printed.find('\n');
                auto at = printed.find(" on http://127.0.0.1:");
                // The line break must be there, or a half-written line could give a cut-off port.
                // With " on " at 5 and the break at 30, the address starts at 9, past those 4
                // characters, and is 30 - 5 - 4 = 21 long.
                if (line_end != std::string::npos && at != std::string::npos && at < line_end)
                    url = printed.substr(at + 4, line_end - at - 4);
                return !url.empty();
            },
            60s, 50ms);
    }
    // The tests call this before they build a DriverSession, so the file is in place when the
    // launcher starts. If the backend never named its address, an empty one is written and
    // returned.
    sandbox.write_file("data/settings.json",
                       nlohmann::json{{"backendUrl", url}, {"seenVersion", "0.2.3"}}.dump());
    return url;
}

nlohmann::json PageInWindowTest::page_report(DriverSession& session) {
    // The check for a view has no limit of its own and ends with the session's script limit. `raw`
    // lists the data-t keys of elements whose text is empty or still the key itself.
    std::string report = session.run(R"js(
          const check = () => {
            const view = [...document.querySelectorAll(".view")].find((v) => !v.hidden);
            if (!view) return setTimeout(check, 50);
            document.fonts.ready.then(() => done(JSON.stringify({
              view: view.id,
              offline: !document.querySelector("#offline").hidden,
              rubik: document.fonts.check("15px Rubik", "Привет, Larkspire"),
              icons: document.fonts.check('22px "Material Symbols Rounded"', "\uE5CA"),
              loaded: [...document.fonts].filter((f) => f.status === "loaded").length,
              raw: [...document.querySelectorAll("[data-t]")]
                     .filter((e) => e.textContent === "" || e.textContent === e.dataset.t)
                     .map((e) => e.dataset.t),
            })));
          };
          check();)js");
    auto value = nlohmann::json::parse(report, nullptr, false);
    // Only text that is not JSON ends up under "error". A driver's error answer is JSON and is
    // returned as it came, so callers first check that a key they expect is there.
    if (value.is_discarded())
        return {{"error", report}};
    return value;
}

void ProgramTest::TearDown() {
    if (!HasFailure())
        return;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(sandbox.root(), failed)) {
        // Only files directly in the sandbox's root that end in .log are printed. A session's tool
        // output ends in .tools and is not among them; screenshot() shows it in its own assertion.
        if (entry.path().extension() != ".log")
            continue;
        std::string text = read_all(entry.path());
        constexpr std::size_t kTail = 8000;
        // A log of 10000 bytes is printed from byte 2000 on, with "[...]" in front to mark the
        // cut.
        if (text.size() > kTail)
            text = "[...]" + text.substr(text.size() - kTail);
        std::cerr << "--- " << entry.path().filename().string() << " ---\n" << text << "\n";
    }
}

void PageInWindowTest::TearDown() {
    // The backend is stopped before the base class prints the logs, so its log is no longer
    // growing when it is read. A test that never called start_backend() has none to stop.
    if (backend_)
        backend_->stop();
    ProgramTest::TearDown();
}

}  // namespace lkl::test
