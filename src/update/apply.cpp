#include "update/apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/backend.h"
#include "core/client_secret.h"
#include "core/text.h"
#include "download/pass.h"
#include "download/target_state.h"
#include "update/check.h"
#include "update/self.h"
#include "update/swap.h"

namespace lkl::update {

namespace {

namespace fs = std::filesystem;
using download::DownloadItem;
using download::ExpectedDigest;

// Update files come from this one folder of the backend and nowhere else.
constexpr std::string_view launcher_files_prefix = "/v1/files/launcher/";

Error update_failed(std::string message) {
    return new_error(ErrorCode::update_failed, std::move(message));
}

bool allowed_file_url(std::string_view url) {
    return url.starts_with(launcher_files_prefix) && url.find("..") == std::string_view::npos;
}

struct Plan {
    std::vector<DownloadItem> downloads;
    std::vector<UpdateJob> jobs;
};

// Which files need replacing, and from where. Refuses the whole update on the
// first entry that could land outside the program folder, come from outside
// the launcher's files, or name a target a second time.
Result<Plan> plan_update(const api::Update& update, const fs::path& program,
                         std::string_view backend) {
    const fs::path folder = program.parent_path();
    const std::string program_name = program.filename().string();
    if (!offers_one_program(update, program_name))
        return update_failed("the update does not contain exactly one program");

    Plan plan;
    std::set<std::string> targets;
    for (const api::FileEntry& entry : update.files) {
        if (!is_plain_file_name(entry.path) || !allowed_file_url(entry.url) ||
            !targets.insert(entry.path).second)
            return update_failed("refused file " + entry.path);
        fs::path target = entry.path == program_name ? program : folder / entry.path;
        DownloadItem item{
            .url = std::string(backend) + entry.url,
            .target = target,
            .size = entry.size,
            .digest = ExpectedDigest{ExpectedDigest::Kind::sha256, entry.sha256},
        };
        if (download::file_is_current(item, true))
            continue;
        item.target = path_with_suffix(target, ".new");
        plan.jobs.push_back(UpdateJob{item.target, target});
        plan.downloads.push_back(std::move(item));
    }
    return plan;
}

// The new program starts as a plain download; it must run for whoever could
// run the old one. Only permission bits carry over, never set-id bits.
Result<void> give_program_mode(const fs::path& new_program, const fs::path& program) {
    struct stat old_program {};
    if (::stat(program.c_str(), &old_program) != 0)
        return error_from_errno();
    if (::chmod(new_program.c_str(), (old_program.st_mode & 0777) | 0755) != 0)
        return error_from_errno();
    return {};
}

}  // namespace

download::ProgressCallback emit_progress(app::Shell& shell) {
    return download::ProgressCallback([&shell](const download::Progress& progress) {
        shell.emit("progress", download::progress_json_text(progress));
    });
}

Result<void> apply_update(const app::AppState& state, app::Shell& shell) {
    // Read only: the page keeps play out of reach while it updates.
    if (state.busy->load())
        return new_error(ErrorCode::already_running);
    auto program = can_self_update(state.services);
    if (!program)
        return update_failed("this copy cannot replace itself");
    auto offered = LKL_TRY(api::fetch_update(api::backend_base_url(state), platform_key()));
    if (!offered)
        return update_failed("no update");
    const api::Update& update = *offered;

    auto progress = emit_progress(shell);
    app::Settings settings = app::settings_snapshot(state);
    if (!program->has_parent_path())
        return update_failed("no program folder");
    Plan plan =
        LKL_TRY(plan_update(update, *program, without_trailing_slashes(settings.backendUrl)));

    LKL_TRY(download::download_all(plan.downloads, *state.download_client, download::Stage::update,
                                   progress, true));

    auto program_job = std::find_if(plan.jobs.begin(), plan.jobs.end(),
                                    [&](const UpdateJob& job) { return job.target == *program; });
    if (program_job != plan.jobs.end()) {
        if (auto moded = give_program_mode(program_job->new_file, *program); !moded.ok())
            return update_failed(moded.error().message);
    }
    std::vector<SwappedJob> swapped;
    for (const UpdateJob& job : plan.jobs) {
        Result<bool> kept_old = swap_in_file(job.new_file, job.target);
        if (!kept_old.ok()) {
            undo_swaps(swapped);
            return update_failed(kept_old.error().message);
        }
        swapped.push_back(SwappedJob{job, *kept_old});
    }

    // The swap target, not /proc/self/exe: that names the .old file by now.
    // The program took the client secret out of its environment at start;
    // the new one is the launcher itself and takes it the same way.
    std::vector<std::pair<std::string, std::string>> variables{{"LKL_UPDATED", update.version}};
    if (auto secret = kept_client_secret())
        variables.emplace_back(client_secret_variable, *secret);
    auto restarted = shell.restart(*program, variables);
    if (!restarted.ok()) {
        undo_swaps(swapped);
        return update_failed(restarted.error().message);
    }
    return {};
}

}  // namespace lkl::update
