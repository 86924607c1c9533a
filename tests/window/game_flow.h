#pragma once

// The whole launcher against services on 127.0.0.1, for the flows a player
// goes through: fake-backend as the backend, install-world as the game's
// hosts (its runtime's java a fake that plays the game), and a stand-in for
// Google's two addresses in the test itself. The launcher under test gets
// their bases through its seam, LKL_TEST_ENDPOINTS, and a browser that
// follows Google's page back to its loopback redirect (LKL_TEST_BROWSER).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher_window.h"
#include "support/fake_java.h"
#include "support/loopback_server.h"

namespace lkl::test {

// The id token the stand-in Google hands out; fake-backend's "google"
// scenario knows it as Steve's.
inline constexpr const char* google_identity = "google-id-steve";

std::size_t occurrences(const std::string& text, const std::string& part);

// The runs of a fake Java's log that played the game (no probe, no
// installer run).
std::vector<FakeJavaRun> game_runs(const std::filesystem::path& java_log);

class FlowTest : public PageInWindowTest {
  protected:
    struct World {
        // What the runtime's java does as the game: runs this long.
        std::string game_sleep = "600";
        // The runtime archive stops halfway until this file exists (or 25 s
        // have passed), so the bar can be seen under way.
        std::filesystem::path java_hold{};
    };

    FlowTest();
    // Starts install-world; its java records every run in world_java_log().
    void start_world(World world);
    std::filesystem::path world_java_log() const { return log("world-java"); }
    // Where a Java that the player's settings name records its runs.
    std::filesystem::path own_java_log() const { return log("own-java"); }
    // The variables that point the launcher under test at the loopback
    // services.
    EnvChanges launcher_env() const;

    // Signs Steve in through the form, as a player types and clicks, and
    // waits for the home page.
    static void sign_in(DriverSession& session);
    // Goes to a page of the main view by its rail ("play", "account",
    // "settings") and waits until it has settled in.
    static void open_page(DriverSession& session, const std::string& page);
    // The view at both sizes a player may give the window, as
    // flow-small-<step> and flow-large-<step>.
    static void shots(DriverSession& session, const std::string& step);
    // One look at the X server for the program's visible window: its id,
    // "" when it shows none, none when xdotool could not tell.
    std::optional<std::string> visible_window(pid_t program);
    // Waits until the launcher's window is shown, or hidden, as the X
    // server sees it; false when it is not so within a minute.
    bool window_shown_becomes(pid_t program, bool shown);
    // The program's window at both sizes as the X server shows it, each once
    // the page is painted at that size, for a run that no driver session
    // holds. The screen must hold the larger size.
    void window_shots(pid_t program, const std::string& step);
    // The log once it holds `text` `count` times, or as it is after a minute.
    std::string log_when(const std::string& name, const std::string& text, std::size_t count = 1);
    // Waits until the log holds `count` game runs; gives them.
    std::vector<FakeJavaRun> wait_for_games(const std::filesystem::path& java_log,
                                            std::size_t count);
    // settings.json once `key` holds `value`, or its last reading after 30 s.
    nlohmann::json settings_when(const std::string& key, const nlohmann::json& value);

    void TearDown() override;

    // Google's authorization page, which sends the browser straight back
    // to the redirect with a code, and its token address.
    LoopbackServer google;

  private:
    std::optional<ForkedChild> world_;
    std::string world_endpoints_;
};

}  // namespace lkl::test
