#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/commands.h"
#include "app/app_state.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/session.h"
#include "core/tasks.h"
#include "http/client.h"
#include "install/commands.h"
#include "install/play.h"
#include "support/fake_backend.h"
#include "support/fake_java.h"
#include "support/fake_shell.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::install::testing {

namespace fs = std::filesystem;

inline minecraft::VersionJson version_text(std::string_view text) {
    auto version = minecraft::parse_version_json(text);
    EXPECT_TRUE(version.ok()) << version.error().text();
    return version.ok() ? *version : minecraft::VersionJson{};
}

inline const char* const manifest_body =
    R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"7","files":[]})";

// The launcher as the page drives it: the core, backend and install commands
// behind a dispatcher, a fake backend where Steve is signed in, and an
// installation stub that hands back a small installed game whose Java is a
// fake game. The game it starts is stopped, and every task waited for, when
// the world goes.
struct PlayWorld {
    PlayWorld() {
        backend.add_user(test::FakeUser{"Steve", "steve@example.org", "secret",
                                        "069a79f4-44e9-4726-a5be-fca90e38aaf5", std::nullopt,
                                        false});
        backend.set_manifest("default", manifest_body);
        backend.set_manifest("alpha", manifest_body);
        settings.backendUrl = backend.base_url();
        settings.afterLaunch = "hide";
        game.sleep = marker;
        install = [this](const InstallContext& context, const api::Manifest&, bool) {
            return installed(context);
        };
    }

    ~PlayWorld() {
        if (state)
            app::stop_game(*state);
        TaskRunner::global().wait_idle();
    }

    // Builds the state from `settings` and signs Steve in; the dispatcher
    // answers from then on.
    void start() {
        auto client = http::make_client(http::with_user_agent(http::api_config()));
        EXPECT_TRUE(client.ok());
        app::AppState::Contents parts;
        parts.data_dir = sandbox.data_dir();
        parts.api_client = client.value();
        parts.download_client = client.value();
        parts.settings = settings;
        state = std::make_shared<app::AppState>(std::move(parts));
        token = backend.issue_session("Steve");
        app::Session session{token, 4102444800, "Steve", settings.backendUrl};
        EXPECT_TRUE(app::save_session(session, sandbox.data_dir()).ok());
        state->set_session(session);
        app::register_core_commands(dispatcher);
        api::register_backend_commands(dispatcher);
        PlayDeps deps;
        deps.install_game = [this](const InstallContext& context, const api::Manifest& manifest,
                                   bool repair) {
            contexts.push_back(context);
            repairs.push_back(repair);
            (void)manifest;
            return install(context, manifest, repair);
        };
        if (spawn_watcher)
            deps.spawn_watcher = spawn_watcher;
        register_install_commands(dispatcher, deps);
        dispatcher.set_state(state);
        shell.emit_note = [busy = state->busy] { return busy->load() ? "busy" : "not busy"; };
    }

    // What the stub installation gives: a game of no libraries whose Java is
    // the fake game, as `game` says it should behave.
    InstalledGame installed(const InstallContext& context) {
        context.progress_callback(download::Progress{download::Stage::java, 0, 0, {}});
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

    // Calls a command and waits for its answer only: a started game's watcher
    // goes on running.
    app::Answer call(const std::string& name, const std::string& args = "{}") {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<app::Answer> answer;
        EXPECT_TRUE(dispatcher.dispatch(name, args, [&](app::Answer given) {
            std::lock_guard guard(mutex);
            answer = std::move(given);
            answered.notify_all();
        }));
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return answer.has_value(); });
        return *answer;
    }

    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (const auto& event : shell.events()) {
            if (event.name == "progress")
                names.push_back(nlohmann::json::parse(event.payload)["stage"]);
        }
        return names;
    }

    std::vector<std::string> game_events() const {
        std::vector<std::string> payloads;
        for (const auto& event : shell.events()) {
            if (event.name == "game")
                payloads.push_back(event.payload);
        }
        return payloads;
    }

    // "GET /v1/launcher/me" and so on, the query left out.
    std::vector<std::string> requests() const {
        std::vector<std::string> sent;
        for (const auto& request : backend.requests())
            sent.push_back(request.method + " " + request.path);
        return sent;
    }

    bool session_kept() const {
        return state->stored_session().has_value() &&
               fs::exists(app::session_path(sandbox.data_dir()));
    }

    // The started game's record, once it has written it and settled in its
    // sleep(1).
    test::FakeJavaRun sleeping_game() const {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test::read_fake_java_log(run_log).empty() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto runs = test::read_fake_java_log(run_log);
        EXPECT_FALSE(runs.empty());
        if (runs.empty())
            return {};
        EXPECT_TRUE(test::wait_until_sleeping(static_cast<pid_t>(runs.back().pid), marker));
        return test::read_fake_java_log(run_log).back();
    }

    test::Sandbox sandbox;
    test::FakeBackend backend;
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
    app::Settings settings = app::default_settings();
    std::shared_ptr<app::AppState> state;
    std::string token;
    std::string marker = test::unique_sleep_seconds();
    test::FakeJava::Game game;
    fs::path run_log = sandbox.root() / "runs.log";  // outside the data folder
    minecraft::VersionJson vanilla = version_text(R"({
        "id": "1.21.1",
        "mainClass": "net.minecraft.client.main.Main",
        "assetIndex": {"id": "17", "url": "", "sha1": ""},
        "arguments": {
            "jvm": ["-Dbrand=${launcher_name}", "-cp", "${classpath}"],
            "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                     "--gameDir", "${game_directory}", "--uuid", "${auth_uuid}",
                     "--accessToken", "${auth_access_token}"]
        }
    })");
    std::function<Result<InstalledGame>(const InstallContext&, const api::Manifest&, bool)> install;
    std::function<Result<void>(std::function<void()>)> spawn_watcher;
    std::vector<InstallContext> contexts;
    std::vector<bool> repairs;
};

}  // namespace lkl::install::testing
