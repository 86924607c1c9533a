#include "game_flow.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "core/text.h"
#include "support/eventually.h"
#include "support/fake_backend.h"

namespace lkl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view world_report = "install world on ";

// A process that a fake Java started as the game and that still runs it:
// the game that sleeps is sleep(1) by then, under the same id.
bool still_playing(long pid) {
    std::string command = read_all("/proc/" + std::to_string(pid) + "/cmdline");
    return command.starts_with("sleep");
}

}  // namespace

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<FakeJavaRun> game_runs(const fs::path& java_log) {
    std::vector<FakeJavaRun> games;
    for (auto& run : read_fake_java_log(java_log)) {
        bool probe = run.args == std::vector<std::string>{"-version"};
        bool installer = run.args.size() == 4 && run.args[0] == "-jar";
        if (!probe && !installer)
            games.push_back(std::move(run));
    }
    return games;
}

FlowTest::FlowTest() {
    google.route("GET", "/o/oauth2/v2/auth", [](const RecordedRequest& request) {
        std::string redirect = query_value(request.query, "redirect_uri").value_or("");
        std::string state = query_value(request.query, "state").value_or("");
        Reply reply;
        reply.status = 302;
        reply.headers = {{"Location", redirect + "?code=flow-code&state=" + state}};
        return reply;
    });
    google.route(
        "POST", "/token",
        json_reply(200, std::string(R"({"access_token":"ya29.flow","id_token":")") +
                            google_identity + R"(","expires_in":3599,"token_type":"Bearer"})"));
}

void FlowTest::start_world(World world) {
    std::vector<std::string> argv{LKL_INSTALL_WORLD, "--java-log", world_java_log().string(),
                                  "--game-sleep", world.game_sleep};
    if (!world.java_hold.empty()) {
        argv.push_back("--java-hold");
        argv.push_back(world.java_hold.string());
    }
    world_.emplace(argv, EnvChanges{}, log("world"));
    bool reported = eventually(
        [&] {
            std::string printed = read_all(log("world"));
            auto line_end = printed.find('\n');
            if (!printed.starts_with(world_report) || line_end == std::string::npos)
                return false;
            world_endpoints_ = printed.substr(world_report.size(), line_end - world_report.size());
            return true;
        },
        60s, 50ms);
    if (!reported)
        FAIL() << "install-world did not start: " << read_all(log("world"));
}

EnvChanges FlowTest::launcher_env() const {
    auto endpoints = nlohmann::json::parse(world_endpoints_.empty() ? "{}" : world_endpoints_);
    endpoints["googleAuthorization"] = google.url("/o/oauth2/v2/auth");
    endpoints["googleToken"] = google.url("/token");
    return {{"LKL_TEST_ENDPOINTS", endpoints.dump()},
            {"LKL_TEST_BROWSER", log("browser").string()}};
}

void FlowTest::sign_in(DriverSession& session) {
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden"), "ok");
    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret"));
    ASSERT_TRUE(session.click("#panel-login [type=submit]"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden"), "ok");
    session.settle();
}

void FlowTest::open_page(DriverSession& session, const std::string& page) {
    ASSERT_TRUE(session.click(".rail-item[data-page='" + page + "']"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#page-" + page + "').hidden"), "ok");
    session.settle();
}

void FlowTest::shots(DriverSession& session, const std::string& step) {
    // The mouse goes to the window's top right corner first, as a player's
    // would after a click, so no tooltip of the last control hides the view;
    // in the larger window that corner holds nothing that reacts to it.
    for (auto [width, height, size] : {std::tuple{860, 580, "small"}, {1920, 1080, "large"}}) {
        int right = std::stoi(session.run("done(String(window.innerWidth))"));
        session.move_pointer(std::max(right - 4, 0), 4);
        session.screenshot(width, height, "flow-" + std::string(size) + "-" + step);
    }
}

std::optional<std::string> FlowTest::visible_window(pid_t program) {
    std::optional<int> status;
    std::string found = find_windows(program, &status);
    if (status == 0 && !found.empty())
        return found.substr(0, found.find('\n'));
    if (status == 1 && found.empty())
        return "";
    return std::nullopt;
}

bool FlowTest::window_shown_becomes(pid_t program, bool shown) {
    // Other tests open and close windows on the same display, and xdotool
    // gives up when one vanishes while it walks the tree: only an answer
    // without complaint counts.
    return eventually(
        [&] {
            auto window = visible_window(program);
            return window && window->empty() != shown;
        },
        60s, 100ms);
}

void FlowTest::window_shots(pid_t program, const std::string& step) {
    // A window larger than the screen is cut to it.
    std::istringstream screen(run_tool({"/usr/bin/xdotool", "getdisplaygeometry"}));
    int screen_width = 0, screen_height = 0;
    screen >> screen_width >> screen_height;
    ASSERT_TRUE(screen_width >= 1920 && screen_height >= 1080)
        << "the screen is " << screen_width << "x" << screen_height
        << "; xvfb-run -s \"-screen 0 1920x1080x24\" gives the window tests theirs";
    std::string window =
        eventually_seen([&] { return visible_window(program).value_or(""); },
                        [](const std::string& id) { return !id.empty(); }, 60s, 100ms);
    ASSERT_FALSE(window.empty());
    fs::create_directories(LKL_PAGE_SHOTS);
    for (auto [width, height, size] : {std::tuple{860, 580, "small"}, {1920, 1080, "large"}}) {
        // At the screen's corner, so that the larger size fits on it whole.
        run_tool({"/usr/bin/xdotool", "windowmove", "--sync", window, "0", "0"});
        run_tool({"/usr/bin/xdotool", "windowsize", "--sync", window, std::to_string(width),
                  std::to_string(height)});
        // Nothing tells from outside when the page has been painted at the new
        // size: the shot counts once it is of that size, shows more than a
        // plain fill, and a second one a moment later is the same.
        const fs::path shot =
            fs::path(LKL_PAGE_SHOTS) / ("flow-" + std::string(size) + "-" + step + ".png");
        const std::string painted = std::to_string(width) + " " + std::to_string(height) + " ";
        std::string last, looked;
        bool settled = eventually(
            [&] {
                std::optional<int> status;
                looked = run_tool({"/usr/bin/import", "-window", window, shot.string()}, &status);
                if (status != 0)
                    return false;
                // Its size, its number of colours and a digest of its pixels.
                looked = run_tool({"/usr/bin/identify", "-format", "%w %h %k %#", shot.string()});
                std::istringstream fields(looked.substr(std::min(painted.size(), looked.size())));
                long colours = 0;
                fields >> colours;
                bool same = looked.starts_with(painted) && colours > 16 && looked == last;
                last = looked;
                return same;
            },
            60s, 500ms);
        EXPECT_TRUE(settled) << "the page at " << size << " never settled: " << looked;
    }
}

std::string FlowTest::log_when(const std::string& name, const std::string& text,
                               std::size_t count) {
    return eventually_seen(
        [&] { return read_all(log(name)); },
        [&](const std::string& content) { return occurrences(content, text) >= count; }, 60s, 50ms);
}

std::vector<FakeJavaRun> FlowTest::wait_for_games(const fs::path& java_log, std::size_t count) {
    std::vector<FakeJavaRun> games;
    eventually(
        [&] {
            // A record is whole once the log ends with its last line.
            if (!read_all(java_log).ends_with("end\n"))
                return false;
            games = game_runs(java_log);
            return games.size() >= count;
        },
        60s, 50ms);
    return games;
}

nlohmann::json FlowTest::settings_when(const std::string& key, const nlohmann::json& value) {
    return eventually_seen(
        [&] {
            return nlohmann::json::parse(read_all(sandbox.data_dir() / "settings.json"), nullptr,
                                         false);
        },
        [&](const nlohmann::json& settings) {
            return settings.is_object() && settings.value(key, nlohmann::json()) == value;
        },
        30s, 50ms);
}

void FlowTest::TearDown() {
    // A game outlives the launcher by design: the ones the flows started end
    // here, by their own ids.
    for (const fs::path& java_log : {world_java_log(), own_java_log()}) {
        for (const FakeJavaRun& run : game_runs(java_log)) {
            if (still_playing(run.pid))
                ::kill(static_cast<pid_t>(run.pid), SIGKILL);
        }
    }
    if (world_)
        world_->stop();
    PageInWindowTest::TearDown();
}

}  // namespace lkl::test
