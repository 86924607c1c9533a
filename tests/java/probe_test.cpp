/*
 * Runs probe_java on fake java programs written into a sandbox and checks which major version it
 * reads from their standard error. Each test shapes a FakeJava, writes it to disk and probes the
 * resulting path, expecting a number, or none when no version can be had. The later tests turn to
 * the launch itself: programs that cannot start, lookup on PATH and the time limit.
 */
#include "java/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_java.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::java {
namespace {

using namespace std::chrono_literals;

class ProbeJava : public ::testing::Test {
  protected:
    // PATH is narrowed to the sandbox's bin directory, so a bare "java" can never find one
    // installed on the host.
    ProbeJava() { sandbox.env().set("PATH", (sandbox.root() / "bin").string()); }

    std::filesystem::path write(const test::FakeJava& fake, const std::string& name = "java") {
        return fake.write(sandbox.root() / "jdk" / name);
    }

    test::Sandbox sandbox;
    // Built from sandbox, so it must stay declared after it: members are initialised in
    // declaration order.
    std::filesystem::path log = sandbox.root() / "probes.log";
};

TEST_F(ProbeJava, ReadsTheBannerFromStandardErrorWhateverTheExitStatus) {
    test::FakeJava fake = test::FakeJava::answering(17, log);
    fake.exit_code = 1;
    EXPECT_EQ(probe_java(write(fake)), 17u);

    auto runs = test::read_fake_java_log(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"-version"});
}

TEST_F(ProbeJava, ReadsTheBannerPastTheNotesAJvmPrintsBeforeIt) {
    test::FakeJava fake = test::FakeJava::answering(21);
    // The note has a quoted path of its own, so taking the first quoted text would give
    // "/usr/share/fonts" and no version.
    fake.banner =
        "Picked up JAVA_TOOL_OPTIONS: -Dsun.java2d.fontpath=\"/usr/share/fonts\"\n" + fake.banner;
    EXPECT_EQ(probe_java(write(fake)), 21u);
}

TEST_F(ProbeJava, AnswersThatCannotBeReadGiveNone) {
    struct Case {
        std::string name;
        test::FakeJava fake;
    };
    test::FakeJava on_stdout;
    on_stdout.banner_on_stdout = true;
    test::FakeJava silent;
    silent.banner = "no version here";
    // A quote left open runs to the end of the whole output, past the line.
    test::FakeJava open_quote;
    open_quote.banner = "openjdk version \"21";
    // Only the first 64 KiB of the output are looked at.
    test::FakeJava buried;
    // Noise as long as the kept part pushes the banner just beyond it.
    buried.noise_before = probe_output_kept;
    for (const Case& row :
         {Case{"stdout only", on_stdout}, Case{"no quotes", silent},
          Case{"a quote left open", open_quote}, Case{"past the kept part", buried}}) {
        EXPECT_EQ(probe_java(write(row.fake)), std::nullopt) << row.name;
    }
}

TEST_F(ProbeJava, KeepsTheStartOfALongOutputAndDrainsTheRest) {
    test::FakeJava chatty;
    chatty.noise_before = 1000;
    // 4 MiB is 64 times what is kept. If the probe stopped reading there, the program would block
    // on a full pipe and never exit.
    chatty.noise_after = 4 * 1024 * 1024;
    chatty.banner = "\"21.0.5\"";
    EXPECT_EQ(probe_java(write(chatty)), 21u);
}

TEST_F(ProbeJava, InvalidUtf8AroundTheBannerStillReads) {
    test::FakeJava fake;
    // The byte before the closing quote opens a two-byte UTF-8 sequence. Decoding must not swallow
    // the quote along with it.
    fake.banner = "\xff\xfe openjdk version \"21.0.5\xc3\" \x80\x80";
    EXPECT_EQ(probe_java(write(fake)), 21u);
}

TEST_F(ProbeJava, ProgramsThatCannotStartGiveNone) {
    // Had this script run, its quoted 21 would have been read, so getting none shows that it never
    // started.
    auto plain = sandbox.write_file("jdk/plain", "#!/bin/sh\necho '\"21\"' >&2\n");
    EXPECT_EQ(probe_java(plain), std::nullopt);
    EXPECT_EQ(probe_java(sandbox.root() / "jdk" / "missing"), std::nullopt);
    // PATH holds no java at all.
    EXPECT_EQ(probe_java("java"), std::nullopt);
}

TEST_F(ProbeJava, ABareNameIsFoundOnPath) {
    test::FakeJava::answering(22).write(sandbox.root() / "bin" / "java");
    EXPECT_EQ(probe_java("java"), 22u);
}

TEST_F(ProbeJava, AProgramPastTheLimitIsKilledWithEverythingItStarted) {
    test::FakeJava sleeper;
    // The duration doubles as a tag by which the leftover process is searched for below.
    sleeper.sleep = test::unique_sleep_seconds();
    EXPECT_EQ(probe_java(write(sleeper), 200ms), std::nullopt);
    // The script's own sleep held its standard error open; it went with the
    // script's process group.
    EXPECT_TRUE(test::no_process_left_with(sleeper.sleep));
}

}  // namespace
}  // namespace lkl::java
