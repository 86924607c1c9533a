/*
 * Builds small archives entry by entry, unpacks them with extract_runtime and checks both the
 * installed home and everything around it. An archive goes through a scratch folder and ends as
 * the home, or leaves neither behind. The table runs each row in every format it lists, with a
 * marker file outside the runtime folder to show that nothing escaped. The later tests cover
 * damaged and missing archives, the replacement of an older runtime, and remove_unpack_leftovers,
 * which uses the notes that tie an archive to its home to decide what may go.
 */
#include "java/extract.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/archive_maker.h"
#include "support/fake_java.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace lkl::java {
namespace {

using test::ArchiveEntry;
using test::ArchiveFormat;
using test::SparseRegion;

// A shell script that prints a quoted version to standard error. Its length counts towards the
// content bounds in the table, which is why they add java_script.size().
const std::string java_script = "#!/bin/sh\necho '\"21.0.5\"' >&2\n";

constexpr std::uint64_t mib = 1 << 20;
// Built from a 64-bit one, because the rows use 3 * gib, which is 3221225472 and does not fit a
// signed 32-bit int.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Climbs from lib/a/b/c/d exactly to the folder above lib.
const std::string five_up = "../../../../../release";

// Uses lstat, so a link is not followed and its own mode is read. The mask keeps the setuid,
// setgid and sticky bits as well as the permissions, so a comparison with 0755 also fails if one
// of those survives. A path that cannot be read gives 0.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

const std::vector<ArchiveFormat> both{ArchiveFormat::tar_gz, ArchiveFormat::zip};
// For rows with hard links, pipes, devices or sparse files, which are tried only as tar here.
const std::vector<ArchiveFormat> tar_only{ArchiveFormat::tar_gz};

// Serves the labels of failed checks. The last return is reached only by a value that is none of
// the enumerators.
std::string format_name(ArchiveFormat format) {
    switch (format) {
        case ArchiveFormat::tar_gz:
            return "tar.gz";
        case ArchiveFormat::zip:
            return "zip";
        case ArchiveFormat::zip_without_modes:
            return "zip without modes";
    }
    return "?";
}

// The table fills these fields by position, so a new one belongs at the end, with a default. A row
// whose error is std::nullopt must unpack; with a text, it must fail with a message that begins
// with that text.
struct Row {
    std::string name;
    std::vector<ArchiveEntry> entries;
    // The message, or its beginning when it names the entry; none succeeds.
    std::optional<std::string> error;
    std::vector<ArchiveFormat> formats = both;
    // Further checks of the installed home.
    std::function<void(const std::filesystem::path& home)> check = nullptr;
    // The default keeps the program's own bounds, which the rows with three gigabytes rely on. A
    // row that sets one bound leaves the others at their defaults: with {.entries = 4}, two
    // folders and two files just fit, and one more folder is too many, so folders count as
    // entries.
    UnpackLimits limits = {};
};

class ExtractRuntime : public ::testing::Test {
  protected:
    // The marker lies beside the data folder, where the climbing links and names of the table aim.
    // It must survive every row.
    ExtractRuntime() { sandbox.write_file("outside/marker", "keep"); }

    // Everything directly in runtime/.
    std::set<std::string> runtime_contents() const {
        std::set<std::string> names;
        // With an error code the iterator does not throw: a runtime folder that cannot be opened
        // reads as empty, and the comparison in the caller fails with its label.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtime, error))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Unpacks one row in one format and checks the result from all sides. The archive has the same
    // name whatever its format, and extract_runtime is not told which it is, so the format has to
    // be found from the bytes.
    void run(const Row& row, ArchiveFormat format) {
        std::string label = row.name + " (" + format_name(format) + ")";
        auto archive = sandbox.root() / "archives" / "runtime.archive";
        std::filesystem::create_directories(archive.parent_path());
        test::make_archive(archive, format, row.entries);
        // The folder has to be there first: the note is written into it, as java-21.archive beside
        // the home.
        std::filesystem::create_directories(runtime);
        ASSERT_TRUE(note_runtime_archive(home, archive).ok()) << label;

        // The platform is passed only to reach the limits after it; the tests below leave both
        // out.
        Result<void> result = extract_runtime(archive, scratch, home, this_platform, row.limits);
        if (row.error) {
            ASSERT_FALSE(result.ok()) << label;
            EXPECT_EQ(result.error().code(), "bad_data") << label;
            // Only the beginning is compared, since an absolute entry name contains the sandbox's
            // own path: that row expects the text up to the first "/".
            EXPECT_TRUE(result.error().message.starts_with(*row.error))
                << label << ": " << result.error().message;
            // Only the note remains. A scratch folder or a half-made home would show up in this
            // set, and so would a file that climbed from the scratch folder into runtime/.
            EXPECT_EQ(runtime_contents(), std::set<std::string>{"java-21.archive"}) << label;
        } else {
            ASSERT_TRUE(result.ok()) << label << ": " << result.error().message;
            EXPECT_EQ(runtime_contents(), std::set<std::string>{"java-21"}) << label;
            // Asked without following links, so a home that is itself a link to a folder fails
            // here. The row with top-level links beside the real folder depends on this.
            EXPECT_EQ(std::filesystem::symlink_status(home).type(),
                      std::filesystem::file_type::directory)
                << label;
            EXPECT_TRUE(std::filesystem::is_regular_file(home / "bin" / "java")) << label;
            if (row.check)
                row.check(home);
        }
        // Checked after success and failure alike: a refused entry must not have been written
        // before it was refused.
        EXPECT_EQ(sandbox.read_file("outside/marker"), "keep") << label;
        EXPECT_EQ(std::filesystem::directory_iterator(sandbox.root() / "outside")->path(),
                  sandbox.root() / "outside" / "marker")
            << label;
        // Kept for the next attempt after a failure, of no use once unpacked;
        // its note goes with it.
        EXPECT_EQ(std::filesystem::exists(archive), row.error.has_value()) << label;
        // The rows share this folder, and each has to begin without a home, a scratch folder or a
        // note from the one before.
        std::filesystem::remove_all(runtime);
    }

    test::Sandbox sandbox;
    // These paths are built from one another, so they must stay declared after the sandbox and in
    // this order.
    std::filesystem::path runtime = sandbox.data_dir() / "runtime";
    std::filesystem::path scratch = runtime / "java-21.tmp";
    std::filesystem::path home = runtime / "java-21";
};

TEST_F(ExtractRuntime, Table) {
    std::string outside = (sandbox.root() / "outside").string();
    // An archive's single top folder is dropped, and with a macOS layout Contents/Home becomes the
    // home, so the depth of a link changes. Take x/Contents/Home/lib/up with its four "..": in the
    // scratch folder they lead from lib through Home, Contents and x to the scratch folder itself,
    // still inside. From java-21/lib they lead through java-21, runtime and data to the sandbox's
    // root, where outside/marker lies. Links therefore have to be judged by their final place as
    // well.
    std::vector<Row> rows{
        {"one top folder",
         {ArchiveEntry::directory("jdk-21.0.5+11-jre/"),
          ArchiveEntry::directory("jdk-21.0.5+11-jre/bin/"),
          ArchiveEntry::file("jdk-21.0.5+11-jre/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n")},
         std::nullopt,
         both,
         [](const std::filesystem::path& home) {
             // The mode given in the archive is kept, and a file made without one is expected as
             // 0644.
             EXPECT_EQ(mode_of(home / "bin" / "java"), 0755u);
             EXPECT_EQ(mode_of(home / "release"), 0644u);
         }},
        // Links that climb to the home itself stay; so does one beside the
        // home that leads into it, which goes with the rest of Contents.
        {"macOS layout",
         {ArchiveEntry::file("x/Contents/Home/bin/java", java_script, 0755),
          ArchiveEntry::file("x/Contents/Home/release", "JAVA_VERSION=\"21.0.5\"\n"),
          ArchiveEntry::file("x/Contents/Home/lib/libjli.dylib", "mach-o"),
          ArchiveEntry::symlink("x/Contents/Home/lib/a/b/c/d/deep", five_up),
          ArchiveEntry::symlink("x/Contents/MacOS/libjli.dylib", "../Home/lib/libjli.dylib"),
          ArchiveEntry::file("x/Contents/Info.plist", "<plist/>")},
         std::nullopt,
         both,
         [](const std::filesystem::path& home) {
             // What was Contents/Home is now the home, so the rest of Contents must not appear
             // below it.
             EXPECT_FALSE(std::filesystem::exists(home / "Contents"));
             // The link's text must be kept as the archive has it, not rewritten to a resolved
             // path.
             EXPECT_EQ(std::filesystem::read_symlink(home / "lib/a/b/c/d/deep"), five_up);
             // Following the link proves that the text still fits after the move: from lib/a/b/c/d
             // the five steps pass c, b, a and lib and end at the home, where release lies.
             EXPECT_TRUE(std::filesystem::equivalent(home / "lib/a/b/c/d/deep", home / "release"));
         }},
        // The link reaches outside/marker once Contents/Home is the runtime,
        // though it stays inside the scratch folder where it is unpacked.
        {"a macOS link out of the home",
         {ArchiveEntry::file("x/Contents/Home/bin/java", java_script, 0755),
          ArchiveEntry::symlink("x/Contents/Home/lib/up", "../../../../outside/marker")},
         "archive link outside the runtime folder: x/Contents/Home/lib/up"},
        {"a link out of the top folder",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::symlink("jdk/bin/up", "../../victim"), ArchiveEntry::file("victim", "x")},
         "archive link outside the runtime folder: jdk/bin/up"},
        {"files at the top level",
         {ArchiveEntry::file("java", java_script, 0755), ArchiveEntry::file("release", "x")},
         "empty runtime archive"},
        {"no java", {ArchiveEntry::file("jdk/lib/modules", "x")}, "runtime has no java"},
        {"a name that climbs out",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("../evil", "x")},
         "archive entry outside the runtime folder: ../evil"},
        {"an absolute name",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file(outside + "/abs", "x")},
         "archive entry outside the runtime folder: /"},
        {"a link to /etc",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::symlink("jdk/etc", "/etc")},
         "archive link outside the runtime folder: jdk/etc"},
        {"a relative link that climbs out",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::symlink("jdk/bin/marker", "../../../../../outside/marker")},
         "archive link outside the runtime folder: jdk/bin/marker"},
        // Read as text, ../m/.. stays inside; on disk m leads to the top, and
        // the last ".." climbs out of the runtime folder.
        {"a link that climbs out through another link",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755), ArchiveEntry::symlink("n", "."),
          ArchiveEntry::symlink("jdk/m", "../n"), ArchiveEntry::symlink("jdk/deep/x", "../m/..")},
         "archive link outside the runtime folder: jdk/deep/x"},
        {"a hard link out",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::hardlink("jdk/marker", "../../../outside/marker")},
         "archive link outside the runtime folder: jdk/marker",
         tar_only},
        {"a hard link to an absolute path",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::hardlink("jdk/marker", outside + "/marker")},
         "archive link outside the runtime folder: jdk/marker",
         tar_only},
        {"an entry written through a link",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::directory("jdk/real/"), ArchiveEntry::symlink("jdk/alias", "real"),
          ArchiveEntry::file("jdk/alias/file", "x")},
         "archive entry written through a link or a file: jdk/alias/file"},
        {"links inside the tree",
         {ArchiveEntry::file("jdk/lib/libjli.so", "elf"),
          ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/release", "JAVA_VERSION=\"21.0.5\"\n"),
          ArchiveEntry::symlink("jdk/bin/libs", "../lib"),
          ArchiveEntry::symlink("jdk/bin/java-again", "java"),
          ArchiveEntry::symlink("jdk/lib/a/b/c/d/deep", five_up)},
         std::nullopt,
         both,
         [](const std::filesystem::path& home) {
             EXPECT_EQ(std::filesystem::read_symlink(home / "bin" / "libs"), "../lib");
             // The path runs through the linked folder, so this holds only if the link resolves to
             // lib in the installed tree.
             EXPECT_TRUE(std::filesystem::is_regular_file(home / "bin" / "libs" / "libjli.so"));
             EXPECT_EQ(std::filesystem::read_symlink(home / "bin" / "java-again"), "java");
             EXPECT_TRUE(std::filesystem::equivalent(home / "lib/a/b/c/d/deep", home / "release"));
         }},
        {"a hard link inside the tree",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::hardlink("jdk/bin/java-copy", "jdk/bin/java")},
         std::nullopt,
         tar_only,
         [](const std::filesystem::path& home) {
             // Two names are equivalent only if they lead to the same file on disk, so a copy with
             // equal bytes would fail here.
             EXPECT_TRUE(
                 std::filesystem::equivalent(home / "bin" / "java", home / "bin" / "java-copy"));
         }},
        // A hard link is a file of its own: one into the home from beside it
        // is as good as one inside it.
        {"hard links in a macOS layout",
         {ArchiveEntry::file("x/Contents/Home/bin/java", java_script, 0755),
          ArchiveEntry::hardlink("x/Contents/Home/bin/java-copy", "x/Contents/Home/bin/java"),
          ArchiveEntry::file("x/Contents/Info.plist", "<plist/>"),
          ArchiveEntry::hardlink("x/Contents/Home/Info.plist", "x/Contents/Info.plist")},
         std::nullopt,
         tar_only,
         [](const std::filesystem::path& home) {
             EXPECT_TRUE(
                 std::filesystem::equivalent(home / "bin" / "java", home / "bin" / "java-copy"));
             // The other name, beside Home, is gone with Contents. The content stays reachable
             // because a hard link keeps the file alive by itself; a symbolic link would now lead
             // nowhere, hence the check without following.
             EXPECT_EQ(std::filesystem::symlink_status(home / "Info.plist").type(),
                       std::filesystem::file_type::regular);
         }},
        // The link is judged where it stands and stays inside; a hard link
        // would copy it to the top, from where it climbs five folders out.
        {"a hard link to a symbolic link",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/release", "x"),
          ArchiveEntry::symlink("jdk/lib/a/b/c/d/deep", five_up),
          ArchiveEntry::hardlink("jdk/escape", "jdk/lib/a/b/c/d/deep")},
         "archive hard link to no unpacked regular file: jdk/escape",
         tar_only},
        {"a hard link through a linked folder",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::symlink("jdk/programs", "bin"),
          ArchiveEntry::hardlink("jdk/java-copy", "jdk/programs/java")},
         "archive hard link to no unpacked regular file: jdk/java-copy",
         tar_only},
        {"a hard link to what is not unpacked yet",
         {ArchiveEntry::hardlink("jdk/java-copy", "jdk/bin/java"),
          ArchiveEntry::file("jdk/bin/java", java_script, 0755)},
         "archive hard link to no unpacked regular file: jdk/java-copy",
         tar_only},
        {"a hard link to a folder",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::hardlink("jdk/bin-copy", "jdk/bin")},
         "archive hard link to no unpacked regular file: jdk/bin-copy",
         tar_only},
        {"setuid and setgid bits",
         {ArchiveEntry::file("jdk/bin/java", java_script, 06755),
          ArchiveEntry::directory("jdk/lib/", 02755)},
         std::nullopt,
         both,
         [](const std::filesystem::path& home) {
             // The archive asks for 06755 here and 02755 for the folder. Only the special bits are
             // removed, and the ordinary permissions stay.
             EXPECT_EQ(mode_of(home / "bin" / "java"), 0755u);
             EXPECT_EQ(mode_of(home / "lib"), 0755u);
         }},
        // A zip that records no modes gives no file an execute bit.
        {"a zip without Unix modes",
         {ArchiveEntry::directory("jdk/"), ArchiveEntry::directory("jdk/bin/"),
          ArchiveEntry::file("jdk/bin/java", java_script),
          ArchiveEntry::file("jdk/bin/keytool", java_script),
          ArchiveEntry::file("jdk/lib/jspawnhelper", "elf"),
          ArchiveEntry::file("jdk/lib/jexec", "elf"),
          ArchiveEntry::file("jdk/lib/libjli.so", "elf"), ArchiveEntry::file("jdk/release", "x")},
         std::nullopt,
         {ArchiveFormat::zip_without_modes},
         [](const std::filesystem::path& home) {
             // Without recorded modes the unpacking has to choose which files are programs. The
             // two helpers in lib count among them: Java can start child processes through
             // jspawnhelper, so execute bits on bin alone would not do.
             for (const char* program :
                  {"bin/java", "bin/keytool", "lib/jspawnhelper", "lib/jexec"})
                 EXPECT_EQ(mode_of(home / program) & 0111, 0111u) << program;
             // The counterpart: a library and a text file must not become executable merely
             // because the zip says nothing of modes.
             EXPECT_EQ(mode_of(home / "lib/libjli.so") & 0111, 0u);
             EXPECT_EQ(mode_of(home / "release") & 0111, 0u);
         }},
        // Links made before and after the folder, so that one of them is
        // listed first whichever order the file system lists in.
        {"top-level links beside the real folder",
         {ArchiveEntry::symlink("a-link", "m-real"),
          ArchiveEntry::file("m-real/bin/java", java_script, 0755),
          ArchiveEntry::symlink("z-link", "m-real")},
         std::nullopt},
        {"a named pipe",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755), ArchiveEntry::fifo("jdk/pipe")},
         "unsupported archive entry",
         tar_only},
        {"a character device",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::character_device("jdk/null", 1, 3)},
         "unsupported archive entry",
         tar_only},
        {"a block device",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::block_device("jdk/disk", 8, 0)},
         "unsupported archive entry",
         tar_only},
        // Zeros, as a small archive that unpacks to a huge file holds.
        {"content up to the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/lib/modules", std::string(mib, '\0'))},
         std::nullopt,
         both,
         nullptr,
         {.content_bytes = java_script.size() + mib}},
        {"content one byte past the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/lib/modules", std::string(mib + 1, '\0'))},
         "runtime too large",
         both,
         nullptr,
         {.content_bytes = java_script.size() + mib}},
        {"content far past the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/lib/modules", std::string(32 * mib, '\0'))},
         "runtime too large",
         both,
         nullptr,
         {.content_bytes = mib}},
        // Holes and a declared length count as content: the program's own
        // bounds, and nothing of the three gigabytes is written.
        {"a sparse file within the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::sparse_file("jdk/lib/sparse", 3 * mib, {{2 * mib, "data"}})},
         std::nullopt,
         tar_only,
         [](const std::filesystem::path& home) {
             // The archive holds four bytes at 2 MiB of a 3 MiB file. The full length has to come
             // out, with the data at offset 2097152 and zeros before it, so neither the leading
             // hole nor the empty tail may be lost.
             std::string bytes = test::read_all(home / "lib/sparse");
             EXPECT_EQ(bytes.size(), 3 * mib);
             EXPECT_EQ(bytes.substr(2 * mib, 4), "data");
             EXPECT_EQ(bytes.find_first_not_of('\0'), 2 * mib);
         }},
        {"a sparse file past the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::sparse_file("jdk/lib/sparse", 3 * gib, {{3 * gib - 4, "data"}})},
         "runtime too large",
         tar_only},
        {"a declared size past the bound",
         {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::sparse_file("jdk/lib/sparse", 3 * gib, {{0, "data"}})},
         "runtime too large",
         tar_only},
        {"entries up to the bound",
         {ArchiveEntry::directory("jdk/"), ArchiveEntry::directory("jdk/bin/"),
          ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/release", "x")},
         std::nullopt,
         both,
         nullptr,
         {.entries = 4}},
        {"one entry past the bound",
         {ArchiveEntry::directory("jdk/"), ArchiveEntry::directory("jdk/bin/"),
          ArchiveEntry::file("jdk/bin/java", java_script, 0755),
          ArchiveEntry::file("jdk/release", "x"), ArchiveEntry::directory("jdk/lib/")},
         "runtime too large",
         both,
         nullptr,
         {.entries = 4}},
    };
    for (const Row& row : rows) {
        // The label carries the format as well as the row's name, so a failure in one of the two
        // can be told from the other.
        for (ArchiveFormat format : row.formats)
            run(row, format);
    }
}

TEST_F(ExtractRuntime, UnreadableArchivesAreBadDataAndAMissingOneIsIo) {
    // Bytes that are neither a gzip stream nor a zip: the file opens, but its content cannot be
    // read as an archive.
    auto garbage = sandbox.write_file("archives/garbage.tar.gz", std::string(4096, 'g'));
    Result<void> result = extract_runtime(garbage, scratch, home);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "bad_data");
    EXPECT_FALSE(result.error().message.empty());

    // Cut short in the middle of a file's data.
    auto whole = sandbox.root() / "archives" / "whole.tar.gz";
    std::string big(512 * 1024, '\0');
    // Gives varied bytes that repeat after 251: index 1 holds 7919 % 251 = 138, index 2 holds 25.
    // This entry makes up the greater part of the archive, so the half-way cut falls inside it.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) % 251);
    test::make_archive(whole, ArchiveFormat::tar_gz,
                       {ArchiveEntry::file("jdk/bin/java", java_script, 0755),
                        ArchiveEntry::file("jdk/lib/modules", big)});
    std::string bytes = sandbox.read_file("archives/whole.tar.gz");
    auto cut = sandbox.write_file("archives/cut.tar.gz", bytes.substr(0, bytes.size() / 2));
    result = extract_runtime(cut, scratch, home);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "bad_data");
    // jdk/bin/java comes first in the archive and is whole in the part that is left, yet a runtime
    // that is only partly unpacked must not take the home's name, nor may its scratch folder stay.
    EXPECT_FALSE(std::filesystem::exists(runtime / "java-21"));
    EXPECT_FALSE(std::filesystem::exists(scratch));

    result = extract_runtime(sandbox.root() / "archives" / "missing.tar.gz", scratch, home);
    ASSERT_FALSE(result.ok());
    // The code separates the two cases: a missing file is "io", as it says nothing about the
    // archive's content, while damaged content is "bad_data". The whole error is compared, message
    // included.
    EXPECT_EQ(result.error(), new_error(ErrorCode::io, "No such file or directory (os error 2)"));
}

TEST_F(ExtractRuntime, AnOlderRuntimeAndLeftoversAreReplacedWhole) {
    sandbox.write_file("data/runtime/java-21/bin/java", "old");
    sandbox.write_file("data/runtime/java-21/old-only", "old");
    // A scratch folder left by an earlier attempt must not stop the unpacking, and its file must
    // not slip into the new home.
    sandbox.write_file("data/runtime/java-21.tmp/leftover", "x");
    auto archive = sandbox.root() / "archives" / "runtime.tar.gz";
    std::filesystem::create_directories(archive.parent_path());
    test::make_archive(archive, ArchiveFormat::tar_gz,
                       {ArchiveEntry::file("jdk/bin/java", java_script, 0755)});
    // No note was written for this archive, and the unpacking succeeds without one.
    ASSERT_TRUE(extract_runtime(archive, scratch, home).ok());
    EXPECT_EQ(sandbox.read_file("data/runtime/java-21/bin/java"), java_script);
    // Shows that the home is exchanged and not merged: a file that only the older runtime had
    // would otherwise live on among the new ones.
    EXPECT_FALSE(std::filesystem::exists(home / "old-only"));
    EXPECT_FALSE(std::filesystem::exists(scratch));
}

// What a kill leaves of an unpack or a download, by where it stopped, and
// what the next runtime stage finds of it: the scratch folders always go; an
// archive and its part file go with their note once the note's home holds a
// working runtime, and stay for the next attempt otherwise, which resumes
// them: a download replaces a home that is missing or broken.
TEST(RemoveUnpackLeftovers, TakesTheScratchFoldersAndTheArchivesOfWorkingRuntimes) {
    test::Sandbox sandbox;
    const std::filesystem::path runtimes = sandbox.data_dir() / "runtime";
    auto write = [&](const std::string& name, const std::string& bytes = "x") {
        return sandbox.write_file(runtimes / name, bytes);
    };
    // Writes a working java into a home that reports the given major version, which may differ
    // from the one in the folder's name.
    auto java = [&](const std::string& home, std::uint32_t answers) {
        test::FakeJava::answering(answers).write(runtimes / home / "bin" / "java");
    };
    // The path of the home comes from the major version, and the archive need not exist yet:
    // several notes below name an archive of which only the part file is there.
    auto note = [&](const std::string& major, const std::string& archive) {
        ASSERT_TRUE(note_runtime_archive(runtimes / ("java-" + major), runtimes / archive).ok());
    };
    // Killed just after the home of 21 took its name.
    write("OpenJDK21U-jre.tar.gz", "archive 21");
    java("java-21", 21);
    // An empty scratch folder is removed like a full one. With a working home of 21 beside it, the
    // archive and its note go as well.
    std::filesystem::create_directories(runtimes / "java-21.tmp");
    note("21", "OpenJDK21U-jre.tar.gz");
    // Killed in the middle of a download of 16 beside a home that works
    // (mended by hand since): its part goes.
    write("OpenJDK16U-jre.tar.gz.part", "half of 16");
    // Answers 17 in a home for 16: a newer Java than the major asked for still counts as working,
    // so only the home stays.
    java("java-16", 17);
    note("16", "OpenJDK16U-jre.tar.gz");
    // Killed in the middle of downloads that replace broken homes: one whose
    // java is no program, one whose java is older than its major, one with
    // no java at all; and between the download of 18 and its unpack.
    write("OpenJDK17U-jre.tar.gz.part", "half of 17");
    // The file holds just "x", so it is there but cannot answer with a version. Its mere presence
    // must not count as a working home.
    write("java-17/bin/java");
    note("17", "OpenJDK17U-jre.tar.gz");
    write("OpenJDK19U-jre.tar.gz.part", "half of 19");
    // 11 is below 19, so this home counts as broken although its java runs, and the part file
    // stays to be resumed.
    java("java-19", 11);
    note("19", "OpenJDK19U-jre.tar.gz");
    write("OpenJDK20U-jre.tar.gz.part", "half of 20");
    write("java-20/lib/modules");
    note("20", "OpenJDK20U-jre.tar.gz");
    write("OpenJDK18U-jre.tar.gz", "archive 18");
    // The archive is complete here but the home is still broken, so the archive must stay for the
    // next unpacking.
    write("java-18/bin/java");
    note("18", "OpenJDK18U-jre.tar.gz");
    // Killed in the middle of unpacking 11: no home yet.
    write("OpenJDK11U-jre.tar.gz", "archive 11");
    // The half-unpacked folder goes while the archive and its note stay, since there is no home of
    // 11 that could make them useless.
    write("java-11.tmp/jdk-11/bin/java", "half unpacked");
    note("11", "OpenJDK11U-jre.tar.gz");
    // A note of a working home that names something else than an archive
    // beside it.
    std::filesystem::path outside = sandbox.write_file("outside/inside", "kept");
    java("java-8", 8);
    // Written by hand to get a path that leaves the folder: from data/runtime the two ".." reach
    // the sandbox's root, so the text leads to the real file outside/inside. The home works, so
    // the note itself goes, but what it names must be left alone.
    write("java-8.archive", "../../outside/inside");
    // A scratch name that is a link: it goes, never what it points to.
    std::filesystem::create_directory_symlink(outside.parent_path(), runtimes / "java-9.tmp");
    // Names that are neither a scratch folder's nor a note's.
    for (const char* name : {"java-21.tmpx/f", "java-.tmp/f", "java-x.tmp/f", "jre-21.tmp/f",
                             "java-21.part", "notes.tmp", "java-21.archives", "java-x.archive"})
        write(name);

    // The listing is compared whole, so the names missing here matter too: the archive, note and
    // scratch folder of 21, the part file and note of 16, the scratch folder of 11, the note of 8
    // and the link java-9.tmp.
    const std::set<std::string> left{
        "java-21",
        "java-16",
        "java-17",
        "OpenJDK17U-jre.tar.gz.part",
        "java-17.archive",
        "java-19",
        "OpenJDK19U-jre.tar.gz.part",
        "java-19.archive",
        "java-20",
        "OpenJDK20U-jre.tar.gz.part",
        "java-20.archive",
        "java-18",
        "OpenJDK18U-jre.tar.gz",
        "java-18.archive",
        "OpenJDK11U-jre.tar.gz",
        "java-11.archive",
        "java-8",
        "java-21.tmpx",
        "java-.tmp",
        "java-x.tmp",
        "jre-21.tmp",
        "java-21.part",
        "notes.tmp",
        "java-21.archives",
        "java-x.archive",
    };
    remove_unpack_leftovers(runtimes);
    EXPECT_EQ(test::names_in(runtimes), left);
    // The listing compares names only. These reads show that what waits for the next attempt also
    // keeps its bytes, without which a download could not be resumed.
    EXPECT_EQ(sandbox.read_file(runtimes / "OpenJDK11U-jre.tar.gz"), "archive 11");
    EXPECT_EQ(sandbox.read_file(runtimes / "OpenJDK17U-jre.tar.gz.part"), "half of 17");
    // Two ways led to this file, the note of 8 and the link java-9.tmp, and neither may be
    // followed when removing.
    EXPECT_EQ(sandbox.read_file("outside/inside"), "kept");

    // A second pass over a tidied folder changes nothing more, and a folder that does not exist is
    // no error, so the call needs no check beforehand.
    remove_unpack_leftovers(runtimes);
    remove_unpack_leftovers(sandbox.root() / "missing");
    EXPECT_EQ(test::names_in(runtimes), left);
}

}  // namespace
}  // namespace lkl::java
