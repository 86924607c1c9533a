/*
 * Checks how make_job_context turns an AppState and a shell into a JobContext. Each test fills
 * AppState::Contents by hand inside a sandbox folder, builds the state from it, makes the context
 * and compares the context's fields with what went in. A FakeShell collects the events sent
 * through the context's progress callback, which shows that download reports reach the shell.
 */
#include "job/context.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "http/client.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::job {
namespace {

// EXPECT is used because a failing ASSERT returns without a value, which works only in functions
// that return void.
std::shared_ptr<http::Client> client_for(http::ClientConfig config) {
    auto client = http::make_client(std::move(config));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

TEST(MakeJobContext, CopiesWhatTheStagesNeedWithAbsoluteFolders) {
    test::Sandbox sandbox;
    app::AppState::Contents parts;
    parts.data_dir = sandbox.data_dir();
    parts.api_client = client_for(http::api_config());
    parts.download_client = client_for(http::download_config());
    parts.services.endpoints.java_runtime_api = "http://127.0.0.1:9";
    parts.settings = app::default_settings();
    parts.settings.backendUrl = "https://backend.test/api//";
    parts.settings.javaPath = "/opt/java/bin/java";
    parts.settings.pack = "survival";
    // The contents are copied here, not moved, because the expectations below still compare
    // against parts.
    app::AppState state(parts);
    test::FakeShell shell;
    JobContext context = make_job_context(state, shell);

    // The address is the handle's alone, without its trailing slashes.
    app::Settings copied = parts.settings;
    copied.backendUrl.clear();
    EXPECT_EQ(context.settings, copied);
    EXPECT_EQ(context.backend.base, "https://backend.test/api");
    EXPECT_EQ(context.backend.client, parts.api_client);
    EXPECT_EQ(context.data_directory, sandbox.data_dir());
    EXPECT_EQ(context.game_root, sandbox.data_dir() / "game");
    EXPECT_EQ(context.instance_directory, sandbox.data_dir() / "game" / "instances" / "survival");
    // Comparing addresses shows that the context fetches with the very client of the state, not
    // with a second one.
    EXPECT_EQ(&context.fetch.client, parts.download_client.get());
    EXPECT_EQ(context.fetch.options.clock, parts.services.clock);
    EXPECT_EQ(context.endpoints.java_runtime_api, "http://127.0.0.1:9");
    EXPECT_EQ(context.endpoints.minecraft_meta, Endpoints{}.minecraft_meta);

    context.fetch.progress(download::Progress{download::Stage::assets, 5, 9, "x"});
    // Only a stage is given here, so the second event carries zero counts and an empty detail.
    download::report_stage(context.fetch.progress, download::Stage::mods);
    auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "progress");
    EXPECT_EQ(events[0].payload, R"({"stage":"assets","done":5,"total":9,"detail":"x"})");
    EXPECT_EQ(events[1].payload, R"({"stage":"mods","done":0,"total":0,"detail":""})");
}

// A relative game folder is taken against the launcher's folder, lexically;
// the default pack plays in the game root itself.
TEST(MakeJobContext, TakesARelativeGameFolderAgainstTheLaunchersFolder) {
    test::Sandbox sandbox;
    app::AppState::Contents parts;
    parts.data_dir = sandbox.data_dir();
    parts.download_client = client_for(http::download_config());
    parts.settings = app::default_settings();
    parts.settings.gameDir = "games/../shared";
    parts.settings.pack = "default";
    app::AppState state(std::move(parts));
    test::FakeShell shell;
    JobContext context = make_job_context(state, shell);

    // Paths compare element by element, so this also fails if the context folds "games/../shared"
    // into "shared".
    EXPECT_EQ(context.game_root, std::filesystem::current_path() / "games/../shared");
    EXPECT_EQ(context.instance_directory, context.game_root);
}

// The context holds what it works with: a copy of it goes on working after
// the state it came from is gone.
TEST(MakeJobContext, OutlivesTheStateItCameFrom) {
    test::Sandbox sandbox;
    test::FakeShell shell;
    // A weak pointer watches the client without keeping it alive, so only the context's own share
    // can do that.
    std::weak_ptr<http::Client> client;
    std::optional<JobContext> kept;
    {
        app::AppState::Contents parts;
        parts.data_dir = sandbox.data_dir();
        parts.download_client = client_for(http::download_config());
        client = parts.download_client;
        auto state = std::make_unique<app::AppState>(std::move(parts));
        JobContext context = make_job_context(*state, shell);
        // The copy is made while the state lives; at the end of the block the first context goes,
        // then the state.
        kept.emplace(context);
    }
    EXPECT_FALSE(client.expired());
    EXPECT_EQ(&kept->fetch.client, client.lock().get());
    download::report_stage(kept->fetch.progress, download::Stage::java);
    EXPECT_EQ(shell.events().size(), 1u);
}

}  // namespace
}  // namespace lkl::job
