/*
 * Checks the java_info command by its JSON answer and by which Java programs were started to get
 * it. Each call() gives the dispatcher a fresh app state with the wanted `javaPath`, runs the
 * command and returns the JSON. Fake Javas placed in the sandbox record their probes, which
 * probes() reads back, so a test can check the order of candidates as well as the result.
 */
#include "install/java_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "core/json_write.h"
#include "fixture.h"
#include "install/commands.h"
#include "support/command_call.h"

namespace lkl::install {
namespace {

using testing::InstallTest;

// java_info as the page calls it: through the dispatcher, on a task of its own.
class JavaInfoCommand : public InstallTest {
  protected:
    JavaInfoCommand() { register_install_commands(dispatcher); }

    std::string call(const std::string& java_path) {
        app::AppState::Contents parts;
        parts.data_dir = sandbox.data_dir();
        parts.settings = app::default_settings();
        parts.settings.javaPath = java_path;
        dispatcher.set_state(std::make_shared<app::AppState>(std::move(parts)));
        app::Answer answer = test::call_command(dispatcher, "java_info");
        EXPECT_TRUE(answer.resolved);
        return answer.json;
    }

    std::string info(const std::string& path, int major) const {
        return json::dump_compact(java::JavaInfo{path, static_cast<std::uint32_t>(major)});
    }

    app::Dispatcher dispatcher{shell};
};

TEST_F(JavaInfoCommand, ReportsTheConfiguredJavaWhateverItsMajor) {
    auto java17 = java_at("jdk17/bin/java", 17);
    EXPECT_EQ(call(java17.string()), R"({"path":")" + java17.string() + R"(","major":17})");
}

TEST_F(JavaInfoCommand, AConfiguredJavaWithoutAnAnswerIsNullEvenWithAGoodOneElsewhere) {
    java_at("data/runtime/java-21/bin/java", 21);
    java_at("bin/java", 21);
    EXPECT_EQ(call((sandbox.root() / "missing" / "java").string()), "null");
    // Once a path is configured, neither the working runtime nor the java on PATH is asked.
    EXPECT_TRUE(probes().empty());
}

// Choosing probes the candidates in order until one is 21 or newer, and the command then probes
// that one again for its answer. With LKL_JAVA at 17 and a runtime at 21 the list is LKL_JAVA,
// runtime, runtime. When none qualifies there is no second probe.
TEST_F(JavaInfoCommand, TheFirstCandidateOf21OrNewerIsProbedTwice) {
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
        std::vector<std::string> probed;  // relative to the sandbox root, or bare
    };
    std::string root = sandbox.root().string() + "/";
    std::string runtime = "data/runtime/java-21/bin/java";
    std::vector<Row> rows{
        {"own runtime before JAVA_HOME",
         [&] {
             sandbox.env().set("LKL_JAVA", java_at("lkl17/java", 17).string());
             java_at(runtime, 21);
             java_at("jh/bin/java", 22);
             sandbox.env().set("JAVA_HOME", root + "jh");
         },
         info(root + runtime, 21),
         {"lkl17/java", runtime, runtime}},
        {"JAVA_HOME without a runtime",
         [&] {
             sandbox.env().set("LKL_JAVA", java_at("lkl17/java", 17).string());
             java_at("jh/bin/java", 22);
             sandbox.env().set("JAVA_HOME", root + "jh");
         },
         info(root + "jh/bin/java", 22),
         {"lkl17/java", "jh/bin/java", "jh/bin/java"}},
        {"the bare name stays bare",
         [&] { java_at("bin/java", 25); },
         info("java", 25),
         {"bin/java", "bin/java"}},
        {"the second probe has no answer",
         [&] {
             // This java answers once and then falls silent: it is chosen, but the second probe
             // yields null, and the good java on PATH is not tried instead.
             test::FakeJava once = test::FakeJava::answering(21, log);
             once.answers = 1;
             once.write(sandbox.root() / runtime);
             java_at("bin/java", 21);
         },
         "null",
         {runtime, runtime}},
        {"nothing of 21 or newer", [&] { java_at("bin/java", 17); }, "null", {"bin/java"}},
    };
    for (const Row& row : rows) {
        row.arrange();
        EXPECT_EQ(call(""), row.expected) << row.name;
        std::vector<std::string> probed;
        for (const auto& program : row.probed)
            probed.push_back(root + program);
        EXPECT_EQ(probes(), probed) << row.name;

        // The rows share one sandbox, so a log, folder or variable left here would change the
        // candidates or probes of the next row.
        std::filesystem::remove(log);
        std::filesystem::remove(log.string() + ".probes");
        for (const char* folder : {"lkl17", "jh", "bin", "data/runtime"})
            std::filesystem::remove_all(sandbox.root() / folder);
        std::filesystem::create_directories(sandbox.root() / "bin");
        sandbox.env().unset("LKL_JAVA");
        sandbox.env().unset("JAVA_HOME");
    }
}

TEST_F(JavaInfoCommand, ACandidatePathThatIsNoUtf8IsReportedWithReplacements) {
    // Settings hold only UTF-8; a path from the environment need not.
    sandbox.env().set("LKL_JAVA", java_at("jdk\xff/bin/java", 21).string());
    // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd. The major of
    // 21 shows that the probe still ran on the real path.
    EXPECT_EQ(call(""), R"({"path":")" + sandbox.root().string() +
                            "/jdk\xef\xbf\xbd/bin/java\",\"major\":21}");
}

}  // namespace
}  // namespace lkl::install
