#include "install/game_process.h"

#include <fcntl.h>

#include "core/env.h"
#include "core/own_file.h"
#include "core/paths.h"

namespace lkl::install {

namespace {

std::vector<process::EnvChange> game_environment(const LaunchIdentity& identity) {
    std::vector<process::EnvChange> changes{
        {"LKC_TOKEN", identity.token},
        {"LKC_BACKEND_URL", identity.backend_url},
        {"LKC_TICKET", identity.ticket},
    };
    if (auto game_libraries = get_env_nonempty("LKL_GAME_LIBRARY_PATH")) {
        std::string value = *game_libraries;
        if (auto own = get_env_nonempty("LD_LIBRARY_PATH"))
            value += ":" + *own;
        changes.emplace_back("LD_LIBRARY_PATH", std::move(value));
    }
    return changes;
}

}  // namespace

Result<GameProcess> start_game_process(const LaunchCommand& command, const LaunchIdentity& identity,
                                       const std::filesystem::path& log_path) {
    if (log_path.has_parent_path())
        LKL_TRY(lkl::create_directories(log_path.parent_path()));
    // The launcher's own log: a link there is never the file cut and written.
    UniqueFd log = LKL_TRY(open_own_file(log_path, O_WRONLY | O_CREAT | O_TRUNC)).fd;
    // A second descriptor of the same open file shares its offset, so what the
    // game writes to either stream lands after what it wrote before.
    UniqueFd log_copy(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
    if (!log_copy)
        return error_from_errno();

    auto started = process::spawn(process::Command{
        .program = command.program.string(),
        .args = command.args,
        .working_dir = command.current_dir,
        .stdout_to = process::Output::to_fd(log.get()),
        .stderr_to = process::Output::to_fd(log_copy.get()),
        .env = game_environment(identity),
        .own_session = true,
        .kill_on_drop = false,
    });
    if (!started.ok())
        return new_error(ErrorCode::launch_failed, started.error().message);
    return started.release_value();
}

}  // namespace lkl::install
