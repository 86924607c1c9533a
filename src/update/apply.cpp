#include "update/apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/backend.h"
#include "app/busy_claim.h"
#include "core/backend_files.h"
#include "core/client_secret.h"
#include "core/text.h"
#include "download/pass.h"
#include "download/target_state.h"
#include "job/context.h"
#include "update/check.h"
#include "update/leftovers.h"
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
    return is_backend_file_path(url) && url.starts_with(launcher_files_prefix);
}

struct Plan {
    std::vector<DownloadItem> downloads;
    std::vector<UpdateJob> jobs;
};

// What the launcher itself puts beside a file X on the way: X.new and
// X.new.part while it downloads, X.old once it is swapped (and X.part, the
// download engine's own scratch name).
constexpr std::string_view scratch_suffixes[] = {".new", ".old", ".part"};

// Whether a file of this name would share a name with the launcher's scratch
// files of another file (`names`: every entry and the program): its bytes
// would go where the other's download or old copy goes, or the clean-up at
// start would take it.
bool takes_scratch_name(std::string_view name, const std::set<std::string, std::less<>>& names) {
    if (name.ends_with(".new.part"))
        return true;
    for (std::string_view suffix : scratch_suffixes) {
        if (name.ends_with(suffix) && names.contains(name.substr(0, name.size() - suffix.size())))
            return true;
    }
    return false;
}

// Refuses the whole update on the first entry that could land outside the
// program folder, come from outside the launcher's files, name a target a
// second time, or take a scratch name of another entry.
Result<void> check_entries(const api::Update& update, std::string_view program_name) {
    std::set<std::string, std::less<>> names{std::string(program_name)};
    for (const download::FileEntry& entry : update.files)
        names.insert(entry.path);
    std::set<std::string> targets;
    for (const download::FileEntry& entry : update.files) {
        if (!is_plain_file_name(entry.path) || !allowed_file_url(entry.url) ||
            !targets.insert(entry.path).second || takes_scratch_name(entry.path, names))
            return update_failed("refused file " + entry.path);
    }
    return {};
}

// Which files need replacing, and from where.
Result<Plan> plan_update(const api::Update& update, const fs::path& program,
                         std::string_view backend) {
    const fs::path folder = program.parent_path();
    const std::string program_name = program.filename().string();
    if (!offers_one_program(update, program_name))
        return update_failed("the update does not contain exactly one program");
    LKL_TRY(check_entries(update, program_name));

    Plan plan;
    for (const download::FileEntry& entry : update.files) {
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

Result<void> apply_update(const app::AppState& state, app::Shell& shell) {
    // The launcher's one long command: no play nor a second update while
    // this one runs (they would share its part files and its program). A
    // restart replaces the process with the claim; every failure lets it go.
    app::BusyClaim claim = LKL_TRY(app::BusyClaim::take(state.busy, app::Busy::updating));
    auto program = can_self_update(state.services);
    if (!program)
        return update_failed("this copy cannot replace itself");
    // The offer and its files come from the one backend of this context,
    // whatever a save meanwhile puts in force.
    const job::JobContext context = job::make_job_context(state, shell);
    auto offered = LKL_TRY(api::fetch_update(context.backend, platform_key()));
    if (!offered)
        return update_failed("no update");
    const api::Update& update = *offered;

    if (!program->has_parent_path())
        return update_failed("no program folder");
    Plan plan = LKL_TRY(plan_update(update, *program, context.backend.base));

    // Before anything lands beside the program, so that the next start can
    // take away what a stopped download leaves of these files.
    std::vector<std::string> names;
    for (const UpdateJob& job : plan.jobs)
        names.push_back(job.target.filename().string());
    if (!names.empty())
        note_update_files(context.data_directory, program->parent_path(), names);
    const download::Fetcher& fetch = context.fetch;
    LKL_TRY(download::download_all(plan.downloads, fetch.client, download::Stage::update,
                                   fetch.progress, true, fetch.options));

    auto program_job = std::find_if(plan.jobs.begin(), plan.jobs.end(),
                                    [&](const UpdateJob& job) { return job.target == *program; });
    if (program_job != plan.jobs.end()) {
        if (auto moded = give_program_mode(program_job->new_file, *program); !moded.ok())
            return update_failed(moded.error().message);
    }
    auto swapped = swap_in_files(plan.jobs);
    if (!swapped.ok())
        return update_failed(swapped.error().message);

    // The swap target, not /proc/self/exe: that names the .old file by now.
    // The program took the client secret out of its environment at start;
    // the new one is the launcher itself and takes it the same way.
    std::vector<std::pair<std::string, std::string>> variables{{"LKL_UPDATED", update.version}};
    if (auto secret = kept_client_secret())
        variables.emplace_back(client_secret_variable, *secret);
    auto restarted = shell.restart(*program, variables);
    if (!restarted.ok()) {
        undo_swaps(*swapped);
        return update_failed(restarted.error().message);
    }
    return {};
}

}  // namespace lkl::update
