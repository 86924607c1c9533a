/*
 * Drives the launcher's commands through a dispatcher against a fake backend, shell and Java, then
 * reads back what was sent, emitted and run. The constructor fills in defaults; start() copies
 * settings and services into the application state, signs the user in and registers the commands,
 * so those two must be set before it. Methods such as stages() and game_runs() then rebuild their
 * answer at each call from events, requests or the fake Java's log.
 */
#include "play_world.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "api/commands.h"
#include "app/core_commands.h"
#include "app/session.h"
#include "core/tasks.h"
#include "http/client.h"
#include "install/commands.h"
#include "install/play.h"
#include "support/command_call.h"
#include "support/eventually.h"

namespace lkl::install::testing {

namespace fs = std::filesystem;

const char* const manifest_body =
    R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"7","files":[]})";

namespace {

std::shared_ptr<http::Client> client_for(http::ClientConfig config) {
    auto client = http::make_client(http::with_user_agent(std::move(config)));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

}  // namespace

// Text that does not parse fails the test but still gives an empty VersionJson, so the constructor
// can call this from its initialiser list, where it cannot return early.
minecraft::VersionJson version_text(std::string_view text) {
    auto version = minecraft::parse_version_json(text);
    EXPECT_TRUE(version.ok()) << version.error().text();
    return version.ok() ? *version : minecraft::VersionJson{};
}

// The reference binds to the given backend or to the one just made, which works because
// owned_backend is declared, and so initialised, before backend.
PlayWorld::PlayWorld(test::FakeBackend* shared_backend)
    : owned_backend(shared_backend ? nullptr : std::make_unique<test::FakeBackend>()),
      backend(shared_backend ? *shared_backend : *owned_backend),
      vanilla(version_text(R"({
        "id": "1.21.1",
        "mainClass": "net.minecraft.client.main.Main",
        "assetIndex": {"id": "17", "url": "", "sha1": ""},
        "arguments": {
            "jvm": ["-Dbrand=${launcher_name}", "-cp", "${classpath}"],
            "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                     "--gameDir", "${game_directory}", "--uuid", "${auth_uuid}",
                     "--accessToken", "${auth_access_token}"]
        }
    })")) {
    if (owned_backend) {
        backend.set_manifest("default", manifest_body);
        backend.set_manifest("alpha", manifest_body);
    }
    settings.backendUrl = backend.base_url();
    settings.afterLaunch = app::AfterLaunch::hide;
    game.sleep = marker;
    install = [this](const job::JobContext& context, const api::Manifest&, bool) {
        return installed(context);
    };
}

PlayWorld::~PlayWorld() {
    if (state)
        app::stop_game(*state);
    // The registered install callback captures this world, so tasks are waited for while its
    // members still exist.
    TaskRunner::global().wait_idle();
}

void PlayWorld::start() {
    backend.add_user(user);
    app::AppState::Contents contents;
    contents.data_dir = sandbox.data_dir();
    contents.api_client = client_for(http::api_config());
    contents.download_client = client_for(http::download_config());
    contents.settings = settings;
    contents.services = services;
    state = std::make_shared<app::AppState>(std::move(contents));
    token = backend.issue_session(user.name);
    app::Session session{token, 4102444800, user.name, settings.backendUrl};
    EXPECT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
    state->set_session(session);
    app::register_core_commands(dispatcher);
    api::register_backend_commands(dispatcher);
    PlayDeps deps;
    // `install` is looked up at each call, so a test may replace it after start(), while
    // spawn_watcher is copied once below and must be set before. Recording comes first, so a
    // failed installation leaves its context and repair flag too.
    deps.install_game = [this](const job::JobContext& context, const api::Manifest& manifest,
                               bool repair) {
        contexts.push_back(context);
        repairs.push_back(repair);
        return install(context, manifest, repair);
    };
    if (spawn_watcher)
        deps.spawn_watcher = spawn_watcher;
    register_install_commands(dispatcher, deps);
    dispatcher.set_state(state);
    // The note shows whether the busy flag had been given back when an event was emitted. It
    // shares the busy state and does not refer to the world.
    shell.emit_note = [busy = state->busy] {
        return busy->now() == app::Busy::idle ? "not busy" : "busy";
    };
}

// Reports a stage itself, so that the stub also shows up in stages(). The client jar is only
// named: nothing is written at its path.
InstalledGame PlayWorld::installed(const job::JobContext& context) {
    download::report_stage(context.fetch.progress, download::Stage::java);
    // The pack's folder, which the file synchronisation makes.
    fs::create_directories(context.instance_directory);
    test::FakeJava fake;
    fake.log = run_log;
    fake.game = game;
    return InstalledGame{
        .vanilla = vanilla,
        .loader = version_text(R"({"id": "neoforge-21.1.77"})"),
        .java_exe = fake.write(sandbox.root() / "jdk" / "bin" / "java"),
        .client_jar = context.game_root / "versions/neoforge-21.1.77/neoforge-21.1.77.jar",
    };
}

app::Answer PlayWorld::call(const std::string& name, const std::string& args) {
    return test::call_command(dispatcher, name, args);
}

std::vector<std::string> PlayWorld::stages() const {
    std::vector<std::string> names;
    for (const auto& event : shell.events()) {
        if (event.name == "progress")
            names.push_back(nlohmann::json::parse(event.payload)["stage"]);
    }
    return names;
}

std::vector<std::string> PlayWorld::game_events() const {
    std::vector<std::string> payloads;
    for (const auto& event : shell.events()) {
        if (event.name == "game")
            payloads.push_back(event.payload);
    }
    return payloads;
}

std::vector<std::string> PlayWorld::requests() const {
    std::vector<std::string> sent;
    for (const auto& request : backend.requests())
        sent.push_back(request.method + " " + request.path);
    return sent;
}

bool PlayWorld::session_kept() const {
    return state->stored_session().has_value() && fs::exists(app::session_path(sandbox.data_dir()));
}

std::vector<test::FakeJavaRun> PlayWorld::game_runs() const {
    std::vector<test::FakeJavaRun> games;
    for (auto& run : test::read_fake_java_log(run_log)) {
        // The same fake serves as probe, loader installer and game, told apart by arguments alone:
        // exactly "-version" is a probe, a leading "-jar" an installer. Anything else, even a run
        // with no arguments, counts as a game.
        bool probe = run.args == std::vector<std::string>{"-version"};
        bool installer = !run.args.empty() && run.args[0] == "-jar";
        if (!probe && !installer)
            games.push_back(std::move(run));
    }
    return games;
}

test::FakeJavaRun PlayWorld::sleeping_game(std::size_t earlier_games) const {
    // With earlier_games = 1 this waits up to ten seconds for a second record. The size is tested
    // again below because a failed EXPECT does not return, and back() needs an element.
    auto games = test::eventually_seen(
        [&] { return game_runs(); }, [&](const auto& runs) { return runs.size() > earlier_games; },
        std::chrono::seconds(10));
    EXPECT_GT(games.size(), earlier_games);
    if (games.size() <= earlier_games)
        return {};
    EXPECT_TRUE(test::wait_until_sleeping(static_cast<pid_t>(games.back().pid), marker));
    // The log is read afresh, so the record is the one on disk once the game sleeps.
    return game_runs().back();
}

}  // namespace lkl::install::testing
