/*
 * Tests the installation of the NeoForge loader: whether its installer has to run, how the run is
 * started, watched and judged, and how the loader's jar is tied to the client jar. A script stands
 * in for Java and logs how it was called, and a test server hands out the installer and its
 * digest. ensure_neoforge decides whether a run is needed, install_neoforge does one run without
 * that question, and link_loader_jar works on the game folder alone. Success is recorded by an
 * empty marker file in the loader's version folder, so the failure cases check that none was left.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "minecraft/version_json.h"
#include "neoforge/installer.h"
#include "neoforge/loader_files.h"
#include "neoforge/loader_jar.h"
#include "neoforge/loader_stage.h"
#include "support/digests.h"
#include "support/fake_java.h"
#include "support/processes.h"
#include "support/stage_fixture.h"
#include "sync/state.h"

namespace lkl::neoforge {
namespace {

using download::Progress;
using download::Stage;

// Relative to the game root, and also the key under which the world keeps the file's expected
// bytes.
const std::string loader_json = "versions/neoforge-21.1.77/neoforge-21.1.77.json";
const std::string marker = "versions/neoforge-21.1.77/.installed";

// The installer does not tell how much work there is, so done and total are 0. An empty detail is
// the stage's own report; a filled one carries a line of installer output.
Progress neoforge_line(std::string detail) {
    return Progress{Stage::neoforge, 0, 0, std::move(detail)};
}

class LoaderStage : public test::StageTest {
  protected:
    // The installation has made the game root before this stage.
    LoaderStage() {
        java = world.java().write(sandbox.root() / "jdk/bin/java");
        std::filesystem::create_directories(root);
    }

    // Leaves the silence bound at its default; tests that need another bound or another Java
    // change the returned copy.
    LoaderTarget target() const {
        return LoaderTarget{.data_directory = sandbox.data_dir(),
                            .game_root = root,
                            .java_exe = java,
                            .version = "21.1.77"};
    }

    minecraft::LibrarySource libraries() const {
        return minecraft::LibrarySource{.library_server = world.endpoints().minecraft_libraries};
    }

    // The installer runs the fake Java recorded, in order.
    std::vector<test::FakeJavaRun> installer_runs() const {
        // The log may hold other uses of Java, so only runs whose first argument is "-jar" are
        // counted, in the order they happened.
        std::vector<test::FakeJavaRun> runs;
        for (auto& run : test::read_fake_java_log(java_log))
            if (!run.args.empty() && run.args[0] == "-jar")
                runs.push_back(std::move(run));
        return runs;
    }

    // A fake Java that answers as the installer with these lines and exit code,
    // writing the loader's version file when told to.
    std::filesystem::path installer_java(std::vector<std::string> lines, int exit_code,
                                         bool writes_loader) {
        // Changes a copy, and writes it to a path of its own, so that the fixture's Java stays as
        // the constructor made it.
        test::FakeJava fake = world.java();
        fake.installer_lines = std::move(lines);
        fake.installer_exit_code = exit_code;
        // With no files to write, the script can exit 0 and still leave no loader behind.
        if (!writes_loader)
            fake.installer_files.clear();
        return fake.write(sandbox.root() / "other-jdk/bin/java");
    }

    // Leaves out the stage's own reports, which have an empty detail, so that what remains is just
    // the installer's lines.
    std::vector<std::string> line_details() const {
        std::vector<std::string> details;
        for (const Progress& report : reports.all())
            if (report.stage == Stage::neoforge && !report.detail.empty())
                details.push_back(report.detail);
        return details;
    }

    std::filesystem::path java;
};

// The loader counts as installed when its version file exists and either the marker or a recorded
// state of the same version vouches for it. A repair runs the installer regardless.
TEST_F(LoaderStage, TheInstallerRunsOnlyWhenTheLoaderDoesNotCountAsInstalled) {
    struct Row {
        std::string name;
        bool marker;
        std::optional<std::string> state;  // the game root's recorded loader version
        bool json;
        bool repair;
        // Whether the installer is expected to run.
        bool runs;
    };
    std::vector<Row> rows{
        {"fresh", false, std::nullopt, false, false, true},
        {"marker and file", true, std::nullopt, true, false, false},
        {"state and file", false, "21.1.77", true, false, false},
        {"marker, file deleted", true, "21.1.77", false, false, true},
        {"file alone", false, std::nullopt, true, false, true},
        {"state of another version", false, "21.1.76", true, false, true},
        {"everything, repair", true, "21.1.77", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Takes the cached installer, marker and state of the last row with it, so each row begins
        // from nothing but what it puts in place.
        std::filesystem::remove_all(sandbox.data_dir());
        std::filesystem::create_directories(root);
        // The log grows with every run, so it is removed to make the count below belong to this
        // row alone.
        std::filesystem::remove(java_log);
        // The loader's libraries are in place, so only the installer can report.
        put_game_file("libraries/net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar");
        put_game_file("libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar");
        if (row.marker)
            sandbox.write_file(root / marker, "");
        if (row.json)
            put_game_file(loader_json);
        if (row.state) {
            ASSERT_TRUE(sync::write_sync_state(root, sync::State{.neoforge = *row.state}).ok());
        }
        reports.clear();

        auto loader = ensure_neoforge(fetch, world.endpoints(), target(), libraries(), row.repair);
        ASSERT_TRUE(loader.ok()) << loader.error().message;
        // The id comes back whether the version file was already there or the installer has just
        // written it.
        EXPECT_EQ(loader->id, "neoforge-21.1.77");
        EXPECT_EQ(installer_runs().size(), row.runs ? 1u : 0u);
        auto got = reports.all();
        if (row.runs) {
            // Checked with ASSERT because the first element is read next.
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0], neoforge_line(""));
            EXPECT_TRUE(std::filesystem::exists(root / marker));
        } else {
            EXPECT_TRUE(got.empty()) << "a skipped installer reports nothing";
        }
    }
}

// Checks the command line, working folder and environment of a run and the files it leaves, then
// runs a second time over the same folders to see what is reused.
TEST_F(LoaderStage, TheInstallerRunAndWhatItLeaves) {
    // Set for the launcher itself, to show that a child process does not inherit it.
    sandbox.env().set("LKL_GOOGLE_CLIENT_SECRET", "very-secret-value");
    ASSERT_TRUE(install_neoforge(fetch, world.endpoints().neoforge_maven, target()).ok());

    auto runs = installer_runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::filesystem::path jar = sandbox.data_dir() / "cache/neoforge-21.1.77-installer.jar";
    EXPECT_EQ(runs[0].program, java.string());
    EXPECT_EQ(runs[0].args,
              (std::vector<std::string>{"-jar", jar.string(), "--install-client", root.string()}));
    // The run starts in the cache folder, so files the installer drops beside itself do not land
    // in the game root.
    EXPECT_EQ(runs[0].cwd, (sandbox.data_dir() / "cache").string());
    EXPECT_FALSE(runs[0].env_value("LKL_GOOGLE_CLIENT_SECRET").has_value());
    // Looks through every entry for the value, which also catches it being passed on under another
    // name.
    for (const std::string& entry : runs[0].env)
        EXPECT_EQ(entry.find("very-secret-value"), std::string::npos) << entry;

    EXPECT_TRUE(std::filesystem::is_regular_file(jar)) << "kept for the next run";
    // The installer expects a launcher profile file, so the stage writes one with no profiles when
    // none is there.
    EXPECT_EQ(sandbox.read_file(root / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_EQ(sandbox.read_file(root / loader_json), world.game_files().at(loader_json));
    EXPECT_TRUE(std::filesystem::exists(root / marker));
    EXPECT_EQ(std::filesystem::file_size(root / marker), 0u);

    // The stage's own reports come first and in this order; the installer's lines follow only
    // after them.
    std::vector<Progress> expected{
        neoforge_line(""), {Stage::verify, 0, 0, ""}, neoforge_line(""), neoforge_line("")};
    for (const std::string& line : world.installer_lines())
        expected.push_back(neoforge_line(line));
    EXPECT_EQ(reports.all(), expected);

    // Again: the cached installer is checked against the digest, not fetched,
    // and a launcher profile file of the player's stays as it is.
    sandbox.write_file(root / "launcher_profiles.json", R"({"profiles":{"mine":{}}})");
    // Drops the first run's requests, so the log then shows what the second one needs.
    world.neoforge().clear_log();
    // Runs the installer although marker and version file are in place: skipping is decided in
    // ensure_neoforge, not here.
    ASSERT_TRUE(install_neoforge(fetch, world.endpoints().neoforge_maven, target()).ok());
    // Only the digest is requested; the jar would appear here as a second path if the cached copy
    // were not used.
    EXPECT_EQ(paths(world.neoforge()),
              std::vector<std::string>{"/releases/net/neoforged/neoforge/21.1.77/"
                                       "neoforge-21.1.77-installer.jar.sha256"});
    EXPECT_EQ(sandbox.read_file(root / "launcher_profiles.json"), R"({"profiles":{"mine":{}}})");
    // The log was not removed in between, so it holds both runs.
    EXPECT_EQ(installer_runs().size(), 2u);
}

// A kill while the profile file was written leaves its temporary file and no
// profile, so the next loader install comes back to it and takes it away.
TEST_F(LoaderStage, RemovesWhatAKilledWriteOfTheLauncherProfileLeft) {
    // A leftover has a random part after ".tmp."; the next file, which ends in ".tmp", lacks it
    // and so counts as the player's. Only the first may be removed.
    sandbox.write_file(root / "launcher_profiles.json.tmp.Qw3rTy", "");
    sandbox.write_file(root / "launcher_profiles.json.tmp", "the player's");
    ASSERT_TRUE(install_neoforge(fetch, world.endpoints().neoforge_maven, target()).ok());
    EXPECT_FALSE(std::filesystem::exists(root / "launcher_profiles.json.tmp.Qw3rTy"));
    EXPECT_EQ(sandbox.read_file(root / "launcher_profiles.json.tmp"), "the player's");
    EXPECT_EQ(sandbox.read_file(root / "launcher_profiles.json"), R"({"profiles":{}})");
}

// A folder at the launcher profile's name is the player's: the stage fails
// before the installer runs and leaves it as it is. (What else stands there
// is cleared: the play tests show it.)
TEST_F(LoaderStage, AFolderAtTheLauncherProfilesNameFailsTheStage) {
    // Putting a file inside makes the profile's name a folder that is not empty, so its content
    // can prove that it was left alone.
    const std::filesystem::path profiles = root / "launcher_profiles.json";
    sandbox.write_file(profiles / "inside", "kept");
    test::FakeJava fake = world.java();
    fake.installer_profiles = R"({"profiles":{"neoforge":{}}})";
    LoaderTarget stage = target();
    stage.java_exe = fake.write(sandbox.root() / "profiles-jdk/bin/java");

    auto installed = install_neoforge(fetch, world.endpoints().neoforge_maven, stage);
    ASSERT_FALSE(installed.ok());
    // The text of Linux error 21, which comes from the file system and not from the installer.
    EXPECT_EQ(installed.error(), new_error(ErrorCode::io, "Is a directory (os error 21)"));
    // No run is logged, so the failure came before the start and not from the installer meeting
    // the folder.
    EXPECT_TRUE(installer_runs().empty());
    EXPECT_EQ(sandbox.read_file(profiles / "inside"), "kept");
}

// An installer that stops printing (a download of its own that stalled, a file
// it waits on) is ended with everything it started once it has said nothing,
// on either stream, for the bound, and fails as one that exits non-zero does.
// One that keeps talking, if only on its error stream, runs as long as it must.
TEST_F(LoaderStage, AnInstallerSilentForTheBoundIsEndedWithWhatItStarted) {
    using namespace std::chrono_literals;
    struct Row {
        std::string name;
        std::function<void(test::FakeJava&)> arrange;
        std::optional<Error> error;
    };
    // A sleep length used by no other process marks the script's children, so they can be found
    // afterwards among all running processes.
    const std::string hang = test::unique_sleep_seconds();
    std::vector<Row> rows{
        {"silent after two lines, a child of its own holding the output",
         [&](test::FakeJava& fake) {
             // The padded second line comes back trimmed as "waiting" in the error, which joins
             // the lines read before the silence.
             fake.installer_lines = {"Downloading libraries", "  waiting  "};
             fake.installer_hang = hang;
         },
         new_error(ErrorCode::installer_failed, "Downloading libraries\nwaiting")},
        {"gone quiet with its output closed, not ending",
         [&](test::FakeJava& fake) {
             fake.installer_lines = {"Closing"};
             fake.installer_hang = hang;
             // The end of the output is not the end of the process: waiting for the exit after it
             // without a bound would hang here.
             fake.installer_closes_output = true;
         },
         new_error(ErrorCode::installer_failed, "Closing")},
        {"talking on its error stream alone, for longer than the bound in all",
         [&](test::FakeJava& fake) {
             fake.installer_error_lines = std::vector<std::string>(40, "still fetching");
             // 40 lines with 0.1 seconds each take about 4 seconds, beyond the 3-second bound as a
             // whole, while each single gap stays far below it. It succeeds only if error output
             // restarts the count.
             fake.installer_pause = "0.1";
             fake.installer_lines = {"Done"};
         },
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        test::FakeJava fake = world.java();
        // No log: writing one runs a few programs before the first line, and
        // the bound counts from the start.
        fake.log.clear();
        // Comes after the log is switched off and before the script is written, since the script
        // is made from these fields.
        row.arrange(fake);
        LoaderTarget stage = target();
        stage.java_exe = fake.write(sandbox.root() / "silent-jdk/bin/java");
        // Far above what a loaded machine takes to start the script or one
        // of its sleeps, so that only a silence ends it.
        stage.installer_silence = 3s;

        auto installed = install_neoforge(fetch, world.endpoints().neoforge_maven, stage);
        if (row.error) {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error(), *row.error);
            // An installer that was ended must not count as installed, or the next start would
            // skip it.
            EXPECT_FALSE(std::filesystem::exists(root / marker));
        } else {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
            EXPECT_TRUE(std::filesystem::exists(root / marker));
        }
        // Ending only the script would leave its sleeping child alive, and this check would find
        // it.
        EXPECT_TRUE(test::no_process_left_with(hang));
    }
}

// Follows installer output through to the reports and to the error. A run fails on a non-zero exit
// or when the loader's file is missing after exit 0; the message is then the last lines it
// printed, trimmed.
TEST_F(LoaderStage, InstallerOutput) {
    // 60 raw lines, each numbered one padded with spaces and followed by an empty one, from which
    // 30 details must remain.
    std::vector<std::string> thirty;
    for (int i = 1; i <= 30; ++i) {
        thirty.push_back("  line " + std::to_string(i) + "  ");
        thirty.push_back("");
    }
    std::string last_twelve;
    for (int i = 19; i <= 30; ++i)
        last_twelve += (i > 19 ? "\n" : "") + std::string("line ") + std::to_string(i);
    // Each letter takes two bytes, 400 in all. The report is cut to 240 bytes, which is 120 whole
    // letters, while the error message keeps the full line.
    std::string cyrillic;
    for (int i = 0; i < 200; ++i)
        cyrillic += "\xD0\x96";
    // 1600 lines of 128 bytes are 200 KiB, more than a Linux pipe normally buffers, so the
    // installer could not finish if its output were read only after it exits.
    std::vector<std::string> long_output(1600, std::string(128, 'x'));

    struct Row {
        std::string name;
        std::vector<std::string> lines;
        int exit_code;
        bool writes_loader;
        // No value means that the run succeeds; an empty string means that it fails without having
        // printed anything.
        std::optional<std::string> failure;  // the message of "installer_failed"
        std::vector<std::string> details;    // empty: not compared
        // Compared in every row, including those whose list of details is empty.
        std::size_t detail_count;
    };
    std::vector<std::string> thirty_details;
    for (int i = 1; i <= 30; ++i)
        thirty_details.push_back("line " + std::to_string(i));
    // The byte FF can never occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
    // in the report and in the message alike.
    std::vector<Row> rows{
        {"30 lines, exit 1", thirty, 1, true, last_twelve, thirty_details, 30},
        {"CRLF and blanks",
         {"first\r", "", "   ", "\tsecond  \r"},
         0,
         true,
         std::nullopt,
         {"first", "second"},
         2},
        {"200 Cyrillic letters", {cyrillic}, 1, true, cyrillic, {cyrillic.substr(0, 240)}, 1},
        {"invalid UTF-8",
         {"bad \xFF byte", "after"},
         1,
         true,
         "bad \xEF\xBF\xBD byte\nafter",
         {"bad \xEF\xBF\xBD byte", "after"},
         2},
        {"200 KiB, exit 0", long_output, 0, true, std::nullopt, {}, 1600},
        {"exit 0 without the loader file", {"done"}, 0, false, "done", {"done"}, 1},
        {"silent failure", {}, 3, true, "", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        reports.clear();
        LoaderTarget stage = target();
        // Writes the script anew for each row, with that row's lines, exit code and files.
        stage.java_exe = installer_java(row.lines, row.exit_code, row.writes_loader);
        auto installed = install_neoforge(fetch, world.endpoints().neoforge_maven, stage);
        if (row.failure) {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error(), new_error(ErrorCode::installer_failed, *row.failure));
            // Holds for the rows that exit 0 without the loader file too: the marker needs both a
            // good exit and the file.
            EXPECT_FALSE(std::filesystem::exists(root / marker));
        } else {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
            EXPECT_TRUE(std::filesystem::exists(root / marker));
        }
        std::vector<std::string> details = line_details();
        EXPECT_EQ(details.size(), row.detail_count);
        if (!row.details.empty()) {
            EXPECT_EQ(details, row.details);
        }
    }
}

// A program that cannot be started fails with the same code as a failing installer, with the
// system's text in place of output.
TEST_F(LoaderStage, AJavaThatCannotStart) {
    LoaderTarget stage = target();
    stage.java_exe = sandbox.root() / "missing/bin/java";
    auto installed = install_neoforge(fetch, world.endpoints().neoforge_maven, stage);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(),
              new_error(ErrorCode::installer_failed, "No such file or directory (os error 2)"));
    // The profile file was written just before the start.
    EXPECT_TRUE(std::filesystem::exists(root / "launcher_profiles.json"));
}

// White space around the digest and the case of its letters do not matter, but a file name after
// it, as checksum tools print, makes the whole body a wrong digest.
TEST_F(LoaderStage, ThePublishedDigestIsTheWholeTrimmedBody) {
    const std::string jar_path =
        "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
    struct Row {
        std::string name;
        test::Reply reply;
        std::optional<Error> error;
    };
    std::string hex;
    {
        // The world's own body is the bare digest.
        auto body = http::make_client(http::download_config());
        ASSERT_TRUE(body.ok());
        // Takes the URL of the jar, not of the digest; the digest is published at that path with
        // ".sha256" added.
        auto fetched = fetch_installer_sha256(**body, world.neoforge().url(jar_path));
        ASSERT_TRUE(fetched.ok());
        hex = *fetched;
        // A SHA-256 has 32 bytes, so 64 hex digits; the rows below build on this being the bare
        // digest.
        ASSERT_EQ(hex.size(), 64u);
    }
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<Row> rows{
        {"white space around", test::Reply{.body = "  " + hex + "\n"}, std::nullopt},
        {"upper case", test::Reply{.body = upper}, std::nullopt},
        {"digest and file name", test::Reply{.body = hex + "  neoforge-21.1.77-installer.jar\n"},
         new_error(ErrorCode::checksum, world.neoforge().url(jar_path))},
        {"not published", test::Reply{.status = 404},
         new_error(ErrorCode::network, "HTTP 404 Not Found")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the cached installer as well, so each row fetches and checks it afresh.
        std::filesystem::remove_all(sandbox.data_dir());
        std::filesystem::create_directories(root);
        std::filesystem::remove(java_log);
        // Replaces the reply the previous row set for the digest; the jar's own route is left as
        // it was.
        world.neoforge().route("GET", jar_path + ".sha256", row.reply);
        auto installed = install_neoforge(fetch, world.endpoints().neoforge_maven, target());
        if (row.error) {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error(), *row.error);
            // A jar that could not be checked must not be run, whether the digest was wrong or not
            // published.
            EXPECT_TRUE(installer_runs().empty());
        } else {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
            EXPECT_EQ(installer_runs().size(), 1u);
        }
    }
}

// Follows links, so a symbolic link gives the inode of its target. The word struct is needed since
// a function named stat hides the type.
struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// The loader's jar is made a hard link to the client jar, so the two share one file on disk. A
// link that already leads there is kept, and a separate copy is replaced.
TEST_F(LoaderStage, TheLoaderJarIsTheClientJarItself) {
    const std::filesystem::path client = root / "versions/1.21.1/1.21.1.jar";
    const std::filesystem::path linked = root / "versions/neoforge-21.1.77/neoforge-21.1.77.jar";
    const std::string bytes = world.game_files().at("versions/1.21.1/1.21.1.jar");
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::optional<Error> error;
        // After: the loader jar is the client jar's file, is absent, or is a link still.
        enum class After { same_file, absent, untouched_link } after;
    };
    // As long as the client jar but with other content, so a comparison by size would wrongly take
    // it for the same file.
    std::string other(bytes.size(), 'o');
    std::vector<Row> rows{
        {"loader jar missing", [&] { sandbox.write_file(client, bytes); }, std::nullopt,
         Row::After::same_file},
        {"already the same file",
         [&] {
             sandbox.write_file(client, bytes);
             std::filesystem::create_directories(linked.parent_path());
             // Through the symbolic link both names reach one file, so there is nothing to
             // replace.
             std::filesystem::create_symlink(client, linked);
         },
         std::nullopt, Row::After::untouched_link},
        {"a copy of equal size",
         [&] {
             sandbox.write_file(client, bytes);
             sandbox.write_file(linked, other);
         },
         std::nullopt, Row::After::same_file},
        {"client jar missing", [&] { sandbox.write_file(linked, other); },
         new_error(ErrorCode::io, "No such file or directory (os error 2)"), Row::After::absent},
        {"neither", [] {}, std::nullopt, Row::After::absent},
    };
    // Only the ids are filled in, since the two jar paths follow from them.
    minecraft::VersionJson vanilla{.id = "1.21.1"};
    minecraft::VersionJson loader{.id = "neoforge-21.1.77"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root);
        // The loader's folder holds its version file.
        std::filesystem::create_directories(linked.parent_path());
        row.arrange();
        auto made = link_loader_jar(root, vanilla, loader);
        if (row.error) {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error(), *row.error);
        } else {
            ASSERT_TRUE(made.ok()) << made.error().message;
            // The path is returned even when neither jar exists and nothing was linked, so success
            // does not promise that the file is there.
            EXPECT_EQ(*made, linked);
        }
        switch (row.after) {
            case Row::After::same_file:
                // Together these tell a hard link from the other cases: not a symbolic link, yet
                // the same inode. Inode numbers can be compared because both names lie under one
                // root.
                EXPECT_FALSE(std::filesystem::is_symlink(linked));
                EXPECT_EQ(stat_of(linked).st_ino, stat_of(client).st_ino);
                EXPECT_EQ(sandbox.read_file(linked), bytes);
                break;
            case Row::After::absent:
                // Uses symlink_status because plain exists follows links and would report a
                // dangling one as absent. When the client jar is missing, the old loader jar is
                // gone even though the step failed.
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linked)));
                break;
            case Row::After::untouched_link:
                EXPECT_TRUE(std::filesystem::is_symlink(linked));
                break;
        }
    }
}

}  // namespace
}  // namespace lkl::neoforge
