/*
 * Checks that a write the disk refuses changes neither the records on disk nor the state in
 * memory. For each pairing of a writer with a refusal, the parent plants both records, builds the
 * state from them and notes the folder's bytes and names. A forked child then makes the write and
 * hands back its answer, its settings and its session token as text. The state has to be read in
 * the child, because its memory is a separate copy after the fork; the files are shared, so the
 * parent checks those itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/app_state.h"
#include "app/build_app_state.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "core/json_write.h"
#include "core/write_limit.h"
#include "support/command_call.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;

// The leading word keeps a rejection apart from a result with the same JSON.
std::string answer_text(const Answer& answer) {
    return (answer.resolved ? "resolved " : "rejected ") + answer.json;
}

// Every way the launcher writes one of its small files, run in a child on a
// disk that refuses the write: the call fails with "io" and the system's
// text, the file keeps its old bytes, no temporary file is left beside it,
// and the settings and the session in force stay the old ones.
TEST(RefusedWrites, FailWithIoAndLeaveTheOldFileAndStateInPlace) {
    struct Writer {
        const char* name;
        const char* file;
        std::function<std::string(Dispatcher&, AppState&)> write;
    };
    // The call runs in the child, whose failed checks the test never sees:
    // they show in the text the child gives back instead.
    auto call = [](Dispatcher& dispatcher, const std::string& name, const std::string& args) {
        Answer answer = test::call_command(dispatcher, name, args);
        return ::testing::Test::HasFailure() ? "the call failed its checks" : answer_text(answer);
    };
    const std::vector<Writer> writers{
        {"save_settings", "settings.json",
         [&](Dispatcher& dispatcher, AppState&) {
             // Both values differ from the stored 6144 and "-Dold", so a change that reached
             // memory despite the refusal would show in the snapshot.
             return call(dispatcher, "save_settings",
                         R"({"settings":{"memoryMb":8192,"jvmArgs":"-Dnew"}})");
         }},
        {"reset_settings", "settings.json",
         [&](Dispatcher& dispatcher, AppState&) {
             return call(dispatcher, "reset_settings", "{}");
         }},
        {"a sign-in's session", "session.json",
         [](Dispatcher&, AppState& state) {
             // No dispatcher is involved here, so the error is put by hand into the same "rejected
             // <json>" form that answer_text gives.
             auto saved = save_session(
                 Session{"new-token", 4102444800, "Steve", state.backend_url()}, state.data_dir);
             return saved.ok() ? "resolved null" : "rejected " + json::dump_compact(saved.error());
         }},
    };
    struct Refusal {
        const char* name;
        test::DiskRefusal refusal;
        bool read_only_data_folder;
        std::string message;
    };
    // Both limits bite on Linux's own errors: a record longer than 16 bytes meets EFBIG (27), a
    // new file in the read-only folder EACCES (13). Root passes over permission bits, so the
    // second row also needs honour_permissions.
    const std::vector<Refusal> refusals{
        {"a write limit", {.file_size_limit = 16}, false, "File too large (os error 27)"},
        {"a read-only data folder",
         {.honour_permissions = true},
         true,
         "Permission denied (os error 13)"},
    };

    for (const Writer& writer : writers) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(writer.name) + " on " + refusal.name);
            test::Sandbox sandbox;
            // The expected text is dumped from this same object, so it is normalized first, as a
            // value adjusted on loading would make the two differ.
            Settings stored = normalize_settings(default_settings());
            stored.memoryMb = 6144;
            stored.jvmArgs = "-Dold";
            stored.pack = "alpha";
            sandbox.write_file("data/settings.json", json::dump_pretty(stored));
            sandbox.write_file(
                "data/session.json",
                json::dump_compact(Session{"old-token", 4102444800, "Steve", stored.backendUrl}));
            test::FakeShell shell;
            Dispatcher dispatcher{shell};
            register_core_commands(dispatcher);
            ASSERT_TRUE(install_app_state(dispatcher, Services{}).ok());
            AppState& state = *dispatcher.state();
            const fs::path file = sandbox.data_dir() / writer.file;
            // Taken after the state is installed, so that nothing the start does to the folder
            // counts as the write's doing.
            const std::string bytes_before = sandbox.read_file(file);
            const std::set<std::string> names_before = test::names_in(sandbox.data_dir());

            test::ChildEnd end;
            {
                // The guard lives only in this block: it is gone before the parent reads the
                // folder and the sandbox is removed.
                std::optional<test::ReadOnlyFolder> read_only;
                if (refusal.read_only_data_folder)
                    read_only.emplace(sandbox.data_dir());
                end = test::run_in_child(refusal.refusal, [&] {
                    // Writing past the size limit raises SIGXFSZ, which by default kills the
                    // process; with it ignored, the write returns EFBIG and the child can report
                    // it.
                    ignore_write_limit_signal();  // as the launcher does at start
                    std::string outcome = writer.write(dispatcher, state);
                    auto session = state.stored_session();
                    return outcome + "\n" + json::dump_compact(state.settings_snapshot()) + "\n" +
                           (session ? session->session : "no session");
                });
            }
            ASSERT_TRUE(end.exited_with(0)) << end.output;
            EXPECT_EQ(end.output,
                      "rejected " + json::dump_compact(new_error(ErrorCode::io, refusal.message)) +
                          "\n" + json::dump_compact(stored) + "\nold-token");
            EXPECT_EQ(sandbox.read_file(file), bytes_before);
            EXPECT_EQ(test::names_in(sandbox.data_dir()), names_before);
        }
    }
}

}  // namespace
}  // namespace lkl::app
