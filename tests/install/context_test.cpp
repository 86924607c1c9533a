/*
 * Checks how make_install_context combines the application's state with a settings value. Folders,
 * backend address, Java path, endpoints and client end up in one InstallContext, along with the
 * given progress callback. The same state is used twice, first with a named pack and then with the
 * default pack and a relative game folder.
 */
#include "install/context.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "http/client.h"
#include "install/progress_events.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::install {
namespace {

TEST(MakeInstallContext, CopiesWhatTheInstallationNeedsWithAbsoluteFolders) {
    test::Sandbox sandbox;
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    app::AppState::Contents parts;
    parts.data_dir = sandbox.data_dir();
    parts.download_client = client.value();
    // Only this endpoint is changed; the check on minecraft_meta below shows that the others keep
    // their defaults.
    parts.services.endpoints.java_runtime_api = "http://127.0.0.1:9";
    app::AppState state(std::move(parts));

    app::Settings settings = app::default_settings();
    settings.backendUrl = "https://backend.test";
    settings.javaPath = "/opt/java/bin/java";
    settings.pack = "survival";
    test::FakeShell shell;
    // The callback reports to shell, which is therefore declared before the context and outlives
    // it.
    InstallContext context = make_install_context(state, settings, emit_play_progress(shell));

    EXPECT_EQ(context.data_directory, sandbox.data_dir());
    EXPECT_EQ(context.game_root, sandbox.data_dir() / "game");
    EXPECT_EQ(context.instance_directory, sandbox.data_dir() / "game" / "instances" / "survival");
    EXPECT_EQ(context.backend_url, "https://backend.test");
    EXPECT_EQ(context.java_path, "/opt/java/bin/java");
    EXPECT_EQ(context.client, client.value());
    EXPECT_EQ(context.endpoints.java_runtime_api, "http://127.0.0.1:9");
    EXPECT_EQ(context.endpoints.minecraft_meta, Endpoints{}.minecraft_meta);
    EXPECT_EQ(context.probe_limit, java::probe_limit);

    // Calling the callback directly shows the whole path from a Progress value to one shell event,
    // with the stage written as text.
    context.progress_callback(download::Progress{download::Stage::assets, 5, 9, "x"});
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "progress");
    EXPECT_EQ(events[0].payload, R"({"stage":"assets","done":5,"total":9,"detail":"x"})");

    // A relative game folder is taken against the launcher's folder, lexically;
    // the default pack plays in the game root itself.
    settings.gameDir = "games/../shared";
    settings.pack = "default";
    context = make_install_context(state, settings, {});
    // The ".." stays in the expected path: the folder is made absolute but not normalised.
    EXPECT_EQ(context.game_root, std::filesystem::current_path() / "games/../shared");
    EXPECT_EQ(context.instance_directory, context.game_root);
}

}  // namespace
}  // namespace lkl::install
