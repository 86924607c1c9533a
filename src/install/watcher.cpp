#include "install/watcher.h"

#include <poll.h>

#include <cerrno>

#include "core/json_write.h"

namespace lkl::install {

namespace {

// How the game's own end reads: its status, or 128+N after signal N, as a
// shell would report it.
std::optional<std::int32_t> exit_code(GameProcess& process) {
    auto status = process.wait();
    if (!status.ok() || !*status)
        return std::nullopt;
    if ((*status)->code)
        return *(*status)->code;
    if ((*status)->signal)
        return 128 + *(*status)->signal;
    return std::nullopt;
}

enum class Woken { game_ended, stop, failed };

Woken wait_for_either(const GameProcess& process, const app::StopSignal& stop) {
    pollfd watched[2] = {
        {.fd = process.pidfd(), .events = POLLIN, .revents = 0},
        {.fd = stop.poll_fd(), .events = POLLIN, .revents = 0},
    };
    while (true) {
        int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Woken::failed;
        // A game that has ended by itself is reported as such even when a
        // stop arrived at the same time: it tells the player more.
        if (watched[0].revents != 0)
            return Woken::game_ended;
        return Woken::stop;
    }
}

}  // namespace

GameStatus wait_for_game(GameProcess& process, const app::StopSignal& stop) {
    switch (wait_for_either(process, stop)) {
        case Woken::game_ended:
            return GameStatus{.running = false, .code = exit_code(process), .stopped = false};
        case Woken::stop:
            // A game that is gone already counts as ended; one that cannot be
            // killed is not waited for, so the player gets the launcher back.
            if (process.kill().ok())
                (void)process.wait();
            return GameStatus{.running = false, .code = std::nullopt, .stopped = true};
        case Woken::failed:
            break;
    }
    return GameStatus{.running = false, .code = std::nullopt, .stopped = false};
}

void finish_game(WatchInputs& inputs, const GameStatus& status) {
    inputs.claim.release();
    if (inputs.window_held) {
        if (inputs.after_launch == app::AfterLaunch::close && status.code == 0) {
            inputs.shell.exit(0);
            return;
        }
        inputs.shell.show_main_window();
        inputs.shell.focus_main_window();
    }
    inputs.shell.emit("game", json::dump_compact(status));
}

void watch_game(WatchInputs inputs) {
    GameStatus status = wait_for_game(inputs.process, *inputs.stop);
    finish_game(inputs, status);
}

}  // namespace lkl::install
