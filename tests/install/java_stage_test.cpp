/*
 * Checks how the Java stage of an installation picks a Java or fetches one. The tests lay out fake
 * Javas in a sandbox, let a loopback server play both the runtime API and the archive host, and
 * call ensure_java(), or once prepare_install(). They then compare the chosen path or the exact
 * error, the programs probed, the requests sent and what is left in the runtime folder. Rows of a
 * table share one sandbox and server, so what one row made has to be cleared before the next.
 */
#include "install/java_stage.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "core/text.h"
#include "fixture.h"
#include "install/driver.h"
#include "java/extract.h"
#include "java/probe.h"
#include "support/loopback_server.h"

namespace lkl::install {
namespace {

using testing::InstallTest;
using testing::progress;
using testing::sha256_hex;

class JavaStage : public InstallTest {
  protected:
    // Lists the names directly inside the runtime folder. With the error_code form a missing
    // folder yields an empty set instead of an exception.
    std::set<std::string> runtime_contents() const {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(sandbox.data_dir() / "runtime", error))
            names.insert(entry.path().filename().string());
        return names;
    }

    // It lists no pack files, so the two requests counted in the test that uses it are those for
    // Java.
    api::Manifest manifest() const {
        return api::Manifest{
            .game = api::Game{"1.21.1", "21.1.77", 21}, .version = "1", .files = {}};
    }
};

// A configured Java is final: it is used or the stage fails, even with a good runtime elsewhere.
// Without one, LKL_JAVA is probed first, then the own runtime, then JAVA_HOME or PATH, and a
// candidate that is too old is passed over instead of being an error.
TEST_F(JavaStage, ChoosesTheConfiguredJavaElseTheFirstCandidateThatAnswers) {
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string java_path;  // relative to the sandbox root; "" for none
        std::string expected;   // the path chosen, or the error message
        bool fails;
        std::vector<std::string> probed;  // relative to the sandbox root, or bare
    };
    std::string root = sandbox.root().string() + "/";
    auto runtime = [&] { java_at("data/runtime/java-21/bin/java", 21); };
    std::vector<Row> rows{
        {"configured 21",
         [&] { java_at("jdk21/bin/java", 21); },
         "jdk21/bin/java",
         "jdk21/bin/java",
         false,
         {"jdk21/bin/java"}},
        {"configured 17, a good runtime elsewhere",
         [&] {
             java_at("jdk17/bin/java", 17);
             runtime();
         },
         "jdk17/bin/java",
         "Java 17 < 21",
         true,
         {"jdk17/bin/java"}},
        {"configured but missing", runtime, "missing/java", "missing/java", true, {}},
        {"LKL_JAVA 17, own runtime 21, JAVA_HOME 21",
         [&] {
             sandbox.env().set("LKL_JAVA", java_at("lkl17/java", 17).string());
             runtime();
             java_at("jh21/bin/java", 21);
             sandbox.env().set("JAVA_HOME", root + "jh21");
         },
         "",
         "data/runtime/java-21/bin/java",
         false,
         {"lkl17/java", "data/runtime/java-21/bin/java"}},
        {"LKL_JAVA 17, no runtime, JAVA_HOME 21",
         [&] {
             sandbox.env().set("LKL_JAVA", java_at("lkl17/java", 17).string());
             java_at("jh21/bin/java", 21);
             sandbox.env().set("JAVA_HOME", root + "jh21");
         },
         "",
         "jh21/bin/java",
         false,
         {"lkl17/java", "jh21/bin/java"}},
        {"only PATH", [&] { java_at("bin/java", 21); }, "", "java", false, {"bin/java"}},
        {"an old runtime, PATH newer",
         [&] {
             java_at("data/runtime/java-21/bin/java", 17);
             java_at("bin/java", 23);
         },
         "",
         "java",
         false,
         {"data/runtime/java-21/bin/java", "bin/java"}},
    };
    for (const Row& row : rows) {
        row.arrange();
        // A copy, so that the `javaPath` of one row does not reach the next.
        job::JobContext stage = context;
        if (!row.java_path.empty())
            stage.settings.javaPath = root + row.java_path;
        auto chosen = ensure_java(stage, 21);
        if (row.fails) {
            ASSERT_FALSE(chosen.ok()) << row.name;
            // The version message stands complete in the table. For a missing program the message
            // is its path, which still needs the sandbox root in front: "missing/java" becomes
            // root + "missing/java".
            std::string message =
                row.expected.starts_with("Java ") ? row.expected : root + row.expected;
            EXPECT_EQ(chosen.error(), new_error(ErrorCode::java_invalid, message)) << row.name;
        } else {
            ASSERT_TRUE(chosen.ok()) << row.name << ": " << chosen.error().message;
            // A java found through PATH is returned as the bare name, although the probe list
            // below holds the full path of the program that ran.
            std::string expected = row.expected == "java" ? "java" : root + row.expected;
            EXPECT_EQ(chosen->string(), expected) << row.name;
        }
        std::vector<std::string> probed;
        for (const auto& program : row.probed)
            probed.push_back(root + program);
        EXPECT_EQ(probes(), probed) << row.name;
        // No row reaches the download: a configured Java that fails ends the stage, and the other
        // rows find a Java on disk.
        EXPECT_EQ(server.request_count(), 0u) << row.name;

        // Leftover programs or variables would be candidates in the next row, and a leftover log
        // would add to its probes.
        std::filesystem::remove(log);
        for (const char* folder : {"jdk21", "jdk17", "lkl17", "jh21", "bin", "data/runtime"})
            std::filesystem::remove_all(sandbox.root() / folder);
        std::filesystem::create_directories(sandbox.root() / "bin");
        sandbox.env().unset("LKL_JAVA");
        sandbox.env().unset("JAVA_HOME");
    }
}

// Follows a first installation: ask the API, fetch the archive, unpack it, probe the result. The
// archive holds a fake java that answers 21, which is what lets the second call find it as a
// candidate.
TEST_F(JavaStage, DownloadsUnpacksAndThenFindsTheRuntime) {
    std::string archive = runtime_archive(test::FakeJava::answering(21, log).script());
    serve_runtime(archive);

    auto java = prepare_install(context, manifest());
    ASSERT_TRUE(java.ok()) << java.error().message;
    EXPECT_EQ(*java, runtime_java());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].target,
        "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse");
    // This is a list of allowed headers, so another header that the client starts to send fails
    // the test. Names are lowered first because HTTP header names ignore case.
    for (const auto& [name, value] : requests[0].headers) {
        std::string lower = to_lower_ascii(name);
        EXPECT_TRUE(lower == "host" || lower == "user-agent" || lower == "accept") << name;
    }
    EXPECT_EQ(requests[1].target, archive_path);

    auto got = events();
    // How many progress events lie between start and end is left open, so only the first three and
    // the last are fixed. The minimum of four keeps the last one apart from the third, which
    // reports 0 of the total.
    ASSERT_GE(got.size(), 4u);
    std::uint64_t total = archive.size();
    EXPECT_EQ(got[0], progress("java"));
    EXPECT_EQ(got[1], progress("verify"));
    EXPECT_EQ(got[2], progress("java", 0, total));
    EXPECT_EQ(got.back(), progress("java", total, total));

    struct stat info {};
    ASSERT_EQ(::stat(runtime_java().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. Without an execute bit the
    // probe below could not start the program.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(java::probe_java(runtime_java()), 21u);
    // The archive is gone once unpacked; nothing else is left beside the home.
    EXPECT_EQ(runtime_contents(), std::set<std::string>{"java-21"});

    // The next installation finds the runtime as a candidate.
    auto again = ensure_java(context, 21);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, runtime_java());
    // Still the two requests of the first installation: a working runtime is found without asking
    // the API again.
    EXPECT_EQ(server.request_count(), 2u);
}

// What a kill left beside an installed runtime that works: the archive with
// its note, just after the runtime took its name. The next runtime stage
// takes it and the scratch folder away, whichever Java it then chooses, and
// keeps the archive of an unpack that never got so far.
TEST_F(JavaStage, RemovesWhatAKilledUnpackLeft) {
    const std::filesystem::path runtimes = sandbox.data_dir() / "runtime";
    // Four passes: with and without a scratch folder, and for each the own runtime or a configured
    // Java as the one chosen. Each pass lays the files out anew, since the one before removed some
    // of them.
    for (bool scratch_left : {true, false}) {
        for (std::string java_path : {"", "jdk21/bin/java"}) {
            SCOPED_TRACE(java_path + (scratch_left ? " with" : " without") + " a scratch folder");
            java_at("data/runtime/java-21/bin/java", 21);
            java_at("jdk21/bin/java", 21);
            sandbox.write_file("data/runtime/OpenJDK21U-jre.tar.gz", "archive 21");
            // The note ties the archive to the home it is unpacked into. Here that home exists, so
            // the archive has served its purpose and goes together with its note.
            ASSERT_TRUE(
                java::note_runtime_archive(runtimes / "java-21", runtimes / "OpenJDK21U-jre.tar.gz")
                    .ok());
            if (scratch_left)
                std::filesystem::create_directories(runtimes / "java-21.tmp");
            // Here java-17 has no home, only a half filled scratch folder. That folder goes, but
            // the archive and its note stay, since this unpack never finished.
            sandbox.write_file("data/runtime/OpenJDK17U-jre.tar.gz", "archive 17");
            sandbox.write_file("data/runtime/java-17.tmp/jdk/bin/java", "half unpacked");
            ASSERT_TRUE(
                java::note_runtime_archive(runtimes / "java-17", runtimes / "OpenJDK17U-jre.tar.gz")
                    .ok());
            // The shared context itself is changed, so the path is set on every pass; the third
            // pass needs it back at empty after the second configured a Java.
            context.settings.javaPath =
                java_path.empty() ? "" : (sandbox.root() / java_path).string();

            auto java = ensure_java(context, 21);
            ASSERT_TRUE(java.ok()) << java.error().message;
            EXPECT_EQ(runtime_contents(), (std::set<std::string>{"java-21", "OpenJDK17U-jre.tar.gz",
                                                                 "java-17.archive"}));
            EXPECT_EQ(server.request_count(), 0u);
        }
    }
}

// A kill in the middle of a download that replaces a broken runtime leaves
// the broken home, the note and the part file; the next runtime stage resumes
// the download from where the part ends, whatever is broken about the home.
TEST_F(JavaStage, ADownloadThatReplacesABrokenRuntimeResumesAfterAKill) {
    const std::filesystem::path runtimes = sandbox.data_dir() / "runtime";
    const std::string archive = runtime_archive(test::FakeJava::answering(21, log).script());
    // The first half of the real archive, so that the rest of the download completes it to the
    // right digest. For an archive of 1001 bytes the part holds 500, and the Range expected is
    // "bytes=500-".
    const std::string part = archive.substr(0, archive.size() / 2);
    struct Row {
        std::string name;
        std::function<void()> break_home;
    };
    std::vector<Row> rows{
        {"its java is no program", [&] { sandbox.write_file(runtime_java(), "x"); }},
        {"its java is older than its major", [&] { java_at(runtime_java(), 17); }},
        {"it has no java",
         [&] { sandbox.write_file(runtimes / "java-21/lib/modules", "half removed"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before ended with a working runtime, which would be chosen at once and leave
        // nothing to download.
        std::filesystem::remove_all(runtimes);
        row.break_home();
        // The note names the archive for java-21, and the part file below has that name plus
        // ".part". It is also the name under which the served archive is stored, so the new
        // download meets the old part.
        ASSERT_TRUE(java::note_runtime_archive(runtimes / "java-21",
                                               runtimes / "OpenJDK21U-jre_x64_linux.tar.gz")
                        .ok());
        sandbox.write_file(runtimes / "OpenJDK21U-jre_x64_linux.tar.gz.part", part);
        serve_runtime(archive);
        // Requests of the row before must not count towards the single download expected below.
        server.clear_log();

        auto java = ensure_java(context, 21);
        ASSERT_TRUE(java.ok()) << java.error().message;
        EXPECT_EQ(*java, runtime_java());
        EXPECT_EQ(java::probe_java(runtime_java()), 21u);
        // Requests to the API are left out; only those for the archive show whether the download
        // resumed or began again.
        std::vector<test::RecordedRequest> downloads;
        for (auto& request : server.requests())
            if (request.path == archive_path)
                downloads.push_back(std::move(request));
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(downloads[0].header("Range"), "bytes=" + std::to_string(part.size()) + "-");
        // The broken home has been replaced, and the part, the archive and the note are gone.
        EXPECT_EQ(runtime_contents(), std::set<std::string>{"java-21"});
    }
}

// The major is checked for a configured Java and for the candidates, but not for a runtime just
// downloaded: 17 is taken here although 21 was asked for. It still has to answer the probe, as the
// next test shows.
TEST_F(JavaStage, TheDownloadedRuntimeIsTakenWhateverMajorItNames) {
    serve_runtime(runtime_archive(test::FakeJava::answering(17, log).script()));
    auto java = ensure_java(context, 21);
    ASSERT_TRUE(java.ok()) << java.error().message;
    EXPECT_EQ(*java, runtime_java());
}

// Download and unpacking succeed, and only the probe finds no version in the output. The error is
// java_missing, not the java_invalid that a configured Java without an answer gives.
TEST_F(JavaStage, ADownloadedRuntimeThatGivesNoAnswerIsMissing) {
    test::FakeJava mute;
    mute.banner = "no version";
    serve_runtime(runtime_archive(mute.script()));
    auto java = ensure_java(context, 21);
    ASSERT_FALSE(java.ok());
    EXPECT_EQ(java.error(),
              new_error(ErrorCode::java_missing, "downloaded runtime does not start"));
}

TEST_F(JavaStage, OnlyTheFirstBuildOfTheAnswerCounts) {
    std::string archive = runtime_archive(test::FakeJava::answering(21, log).script());
    serve_runtime(archive);
    nlohmann::json answer = nlohmann::json::parse(
        answer_for("first.tar.gz", server.url(archive_path), sha256_hex(archive), archive.size()));
    // The answer is a list of builds, so [0] takes the one build out of the second list; pushing
    // the list itself would nest it and the answer would no longer decode. The second build is
    // complete, so only the choice of the first keeps its link from being requested.
    answer.push_back(
        nlohmann::json::parse(answer_for("second.tar.gz", server.url("/dl/second"), "00", 1))[0]);
    test::Reply api;
    api.body = answer.dump();
    server.route("GET", std::string(api_path), api);

    ASSERT_TRUE(ensure_java(context, 21).ok());
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, "/dl/second");
}

TEST_F(JavaStage, AnArchiveThatIsNoArchiveIsKeptAndFailsAgainWithoutADownload) {
    // The digest and size announced for these bytes are their own, so the download passes its
    // checks and the failure comes from unpacking: bad_data, not checksum.
    std::string garbage(2048, 'g');
    serve_runtime(garbage);
    auto first = ensure_java(context, 21);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().code(), "bad_data");
    EXPECT_FALSE(first.error().message.empty());
    // The archive and its note stay for the next attempt, and no java-21 appears.
    EXPECT_EQ(runtime_contents(),
              (std::set<std::string>{"OpenJDK21U-jre_x64_linux.tar.gz", "java-21.archive"}));

    server.clear_log();
    auto second = ensure_java(context, 21);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), first.error());
    auto requests = server.requests();
    // The one request went to the API. The archive already on disk is used again, which is why the
    // error is the same as the first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, api_path);
}

// Each row gives the server a reply for the API and one for the archive, and names the exact
// error. `archive_asked` tells how far the stage got: false when the API's answer already ends it,
// true when the archive was requested.
TEST_F(JavaStage, RuntimeApiAndArchiveFailures) {
    std::string archive = runtime_archive(test::FakeJava::answering(21, log).script());
    std::string digest = sha256_hex(archive);
    std::string link = server.url(archive_path);
    struct Row {
        std::string name;
        test::Reply api;
        test::Reply file;
        Error expected;
        bool archive_asked;
    };
    auto reply = [](std::string body, int status = 200) {
        test::Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    test::Reply cut = reply(answer_for("a.tar.gz", link, digest, archive.size()));
    // The connection ends after 10 bytes of the body, so the status is good but the answer never
    // arrives whole.
    cut.drop_after = 10;
    test::Reply refused_body = reply("{\"error\":\"x\"}", 503);
    // With a status of 503 the cut body makes no difference: the status is reported, not the body
    // error.
    refused_body.drop_after = 3;
    std::string good = answer_for("OpenJDK21U-jre_x64_linux.tar.gz", link, digest, archive.size());
    // The first build is good and the second lacks a digest. A later build is not used, yet one
    // that does not decode fails the whole answer.
    nlohmann::json later_missing = nlohmann::json::parse(good);
    later_missing.push_back(
        {{"binary", {{"package", {{"name", "b"}, {"link", "c"}, {"size", 1}}}}}});
    test::Reply file_ok = reply(archive);
    // Names ending in "." or ".." are refused before a download, since joined to the runtime
    // folder they would mean that folder or its parent. The size is checked as well as the digest:
    // announcing one byte less or one more than the archive has gives the same checksum error,
    // although the digest is right.
    std::vector<Row> rows{
        {"server error", reply("", 500), file_ok,
         new_error(ErrorCode::network, "HTTP 500 Internal Server Error"), false},
        {"not found", reply("[]", 404), file_ok,
         new_error(ErrorCode::network, "HTTP 404 Not Found"), false},
        {"refused with a cut body", refused_body, file_ok,
         new_error(ErrorCode::network, "HTTP 503 Service Unavailable"), false},
        {"cut body", cut, file_ok, new_error(ErrorCode::network, "request or response body error"),
         false},
        {"no JSON", reply("<html>"), file_ok,
         new_error(ErrorCode::network, "error decoding response body"), false},
        {"no list", reply("{}"), file_ok,
         new_error(ErrorCode::network, "error decoding response body"), false},
        {"a later build lacks a key", reply(later_missing.dump()), file_ok,
         new_error(ErrorCode::network, "error decoding response body"), false},
        {"no build", reply("[]"), file_ok,
         new_error(ErrorCode::java_missing, "no runtime for this system"), false},
        {"empty name", reply(answer_for("", link, digest, archive.size())), file_ok,
         new_error(ErrorCode::bad_data, "runtime name"), false},
        {"name ending in .", reply(answer_for("x/.", link, digest, archive.size())), file_ok,
         new_error(ErrorCode::bad_data, "runtime name"), false},
        {"name ending in ..", reply(answer_for("x/..", link, digest, archive.size())), file_ok,
         new_error(ErrorCode::bad_data, "runtime name"), false},
        {"wrong digest", reply(answer_for("a.tar.gz", link, sha256_hex("other"), archive.size())),
         file_ok, new_error(ErrorCode::checksum, link), true},
        {"archive longer than its size",
         reply(answer_for("a.tar.gz", link, digest, archive.size() - 1)), file_ok,
         new_error(ErrorCode::checksum, link), true},
        {"archive shorter than its size",
         reply(answer_for("a.tar.gz", link, digest, archive.size() + 1)), file_ok,
         new_error(ErrorCode::checksum, link), true},
        {"archive missing", reply(good), reply("", 404),
         new_error(ErrorCode::download, "HTTP 404 Not Found: " + link), true},
    };
    for (const Row& row : rows) {
        // The archive route is set even in rows that must not ask for it, so it never keeps the
        // reply of an earlier row.
        server.route("GET", std::string(api_path), row.api);
        server.route("GET", std::string(archive_path), row.file);
        server.clear_log();
        auto java = ensure_java(context, 21);
        ASSERT_FALSE(java.ok()) << row.name;
        EXPECT_EQ(java.error(), row.expected) << row.name;
        bool asked = false;
        for (const auto& request : server.requests())
            asked = asked || request.path == archive_path;
        EXPECT_EQ(asked, row.archive_asked) << row.name;
        // No failure may leave a home behind, because a later stage would probe java-21 as a
        // candidate.
        EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "runtime" / "java-21"))
            << row.name;
        // Several rows use the same archive name, and an archive or part left over could be taken
        // up by the next row instead of being requested.
        std::filesystem::remove_all(sandbox.data_dir() / "runtime");
    }
}

TEST_F(JavaStage, AnUnreachableRuntimeApiIsANetworkError) {
    // Nothing listens on this port, so the request fails before there is a status to report. The
    // expected message names neither address nor port, so it holds whichever port was picked.
    context.endpoints.java_runtime_api = "http://127.0.0.1:" + std::to_string(test::closed_port());
    auto java = ensure_java(context, 21);
    ASSERT_FALSE(java.ok());
    EXPECT_EQ(java.error(), new_error(ErrorCode::network, "error sending request"));
}

}  // namespace
}  // namespace lkl::install
