#include "install/play.h"

#include <memory>
#include <utility>

#include "api/backend.h"
#include "app/busy_claim.h"
#include "app/folders.h"
#include "core/json_write.h"
#include "core/tasks.h"
#include "install/game_process.h"
#include "install/launch.h"
#include "install/watcher.h"

namespace lkl::install {

namespace {

// The game runs but no watcher will: it is ended and its end reported as the
// watcher would, so neither the claim nor a hidden window is left behind.
void abandon_game(WatchInputs& inputs) {
    if (inputs.process.kill().ok())
        (void)inputs.process.wait();
    finish_game(inputs, GameStatus{.running = false, .code = std::nullopt, .stopped = false});
}

// The name goes on the game's command line, which would end at a NUL: such
// an account is refused rather than played under the part before it. It is
// text like any other everywhere else.
Result<void> check_playable_name(const api::Account& account) {
    if (account.name.find('\0') != std::string::npos)
        return new_error(ErrorCode::bad_data, "account name holds a NUL character");
    return {};
}

}  // namespace

Result<void> PlayDeps::default_spawn(std::function<void()> task) {
    return TaskRunner::global().spawn(std::move(task));
}

Result<void> play(app::AppState& state, app::Shell& shell, bool repair, const PlayDeps& deps) {
    // Given back when play ends early, however it ends, and handed to the
    // watcher once the game runs.
    app::BusyClaim claim = LKL_TRY(app::BusyClaim::take(state.busy, app::Busy::playing));

    std::string token = LKL_TRY(app::session_token(state));
    // Every later step reads this one context, so a change of the settings
    // while this play runs is for the next one.
    const job::JobContext context = job::make_job_context(state, shell);
    const app::Settings& settings = context.settings;
    const api::ApiHandle& api = context.backend;

    download::report_stage(context.fetch.progress, download::Stage::account);
    api::Account account =
        LKL_TRY(api::forget_session_if_unauthorized(state, api::fetch_account(api, token)));
    LKL_TRY(check_playable_name(account));
    api::Manifest manifest =
        LKL_TRY(api::fetch_manifest(api, settings.pack.empty() ? "default" : settings.pack));

    InstalledGame installed = LKL_TRY(deps.install_game(context, manifest, repair));

    download::report_stage(context.fetch.progress, download::Stage::launch);
    api::GameToken game_token =
        LKL_TRY(api::forget_session_if_unauthorized(state, api::fetch_game_token(api, token)));

    LaunchIdentity identity{
        .name = account.name,
        .token = std::move(game_token.token),
        .backend_url = api.base,
        .uuid = account.uuid,
        .ticket = std::move(game_token.ticket),
    };
    LaunchOptions options{
        .jvm_args = settings.jvmArgs,
        .instance_dir = context.instance_directory,
        .memory_mb = settings.memoryMb,
    };
    LaunchCommand command =
        LKL_TRY(build_launch_command(installed.java_exe, context.game_root, installed.vanilla,
                                     installed.loader, installed.client_jar, identity, options));

    // Made before the game starts: a game that no stop could reach must not
    // start at all.
    auto stop = app::StopSignal::create();
    if (stop->poll_fd() < 0)
        return error_from_io(stop->poll_fd_error());
    std::filesystem::path log = app::logs_dir(context.data_directory) / "game.log";
    GameProcess game = LKL_TRY(start_game_process(command, identity, log));

    auto inputs = std::make_shared<WatchInputs>(WatchInputs{
        .shell = shell,
        .process = std::move(game),
        .stop = stop,
        // From here on the claim goes with the game's end.
        .claim = std::move(claim),
        .window_held = settings.afterLaunch != app::AfterLaunch::keep && shell.has_main_window(),
        .after_launch = settings.afterLaunch,
    });
    Result<void> watched = catching_result([&] {
        state.store_stop_signal(stop);
        shell.emit("game", json::dump_compact(GameStatus{
                               .running = true, .code = std::nullopt, .stopped = false}));
        if (inputs->window_held)
            shell.hide_main_window();
        return deps.spawn_watcher([inputs] { watch_game(std::move(*inputs)); });
    });
    if (!watched.ok()) {
        abandon_game(*inputs);
        return watched.release_error();
    }
    return {};
}

}  // namespace lkl::install
