/*
 * Checks how a JSON answer listing runtime packages is turned into assets, and how an archive's
 * name is cut down to a bare file name. Parsing is all or nothing: it gives every asset or one
 * error whose exact message is compared here. Fields that are not needed may be present, but a
 * needed one that is missing or of the wrong type is an error.
 */
#include "java/runtime_api.h"

#include <gtest/gtest.h>

#include <string>

namespace lkl::java {
namespace {

const char* const answer = R"([
  {
    "binary": {
      "architecture": "x64",
      "image_type": "jre",
      "os": "linux",
      "package": {
        "checksum": "0123abcd",
        "download_count": 12345,
        "link": "https://github.test/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz",
        "metadata_link": "https://github.test/x.json",
        "name": "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz",
        "signature_link": "https://github.test/x.sig",
        "size": 49012345
      },
      "scm_ref": "jdk-21.0.5+11_adopt",
      "updated_at": "2024-10-16T17:12:37Z"
    },
    "release_name": "jdk-21.0.5+11",
    "vendor": "eclipse",
    "version": {"build": 11, "major": 21, "minor": 0, "openjdk_version": "21.0.5+11-LTS"}
  }
])";

TEST(RuntimeAnswer, ReadsThePackageAndSkipsTheRest) {
    auto assets = parse_runtime_answer(answer);
    ASSERT_TRUE(assets.ok()) << assets.error().text();
    ASSERT_EQ(assets->size(), 1u);
    // The outer parentheses keep the commas inside the braces from being split into separate macro
    // arguments.
    EXPECT_EQ(
        assets->front().binary.package,
        (Package{.link = "https://github.test/OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz",
                 .checksum = "0123abcd",
                 .size = 49012345,
                 .name = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz"}));

    // A list without assets is a success, and whitespace around it is allowed.
    auto empty = parse_runtime_answer(" [ ] ");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(RuntimeAnswer, AnyBadAssetFailsTheWholeAnswer) {
    const std::string good =
        R"({"binary":{"package":{"link":"l","checksum":"c","size":1,"name":"n"}}})";
    // The first row puts a good asset before one that lacks its name, so a parser that kept what
    // it had read so far would wrongly succeed. The last row does the same with text after a
    // complete list.
    const std::pair<std::string, std::string> cases[] = {
        {"[" + good + R"(,{"binary":{"package":{"link":"l","checksum":"c","size":1}}}])",
         "missing field `name`"},
        {R"([{"binary":{"package":{"link":"l","checksum":"c","size":-1,"name":"n"}}}])",
         "invalid value: integer `-1`, expected u64"},
        {R"([{"binary":{}}])", "missing field `package`"},
        {R"([{}])", "missing field `binary`"},
        {R"({"binary":{}})", "invalid type: map, expected a sequence"},
        {R"([{"binary":{"package":null}}])", "invalid type: null, expected struct Package"},
        {"[" + good + "] x", "trailing characters"},
    };
    for (const auto& [body, message] : cases) {
        auto result = parse_runtime_answer(body);
        // Stops the test on an unexpected success, since the next line needs an error to read.
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_EQ(result.error().message, message) << body;
    }
}

TEST(RuntimeArchiveName, LastComponentOnly) {
    EXPECT_EQ(runtime_archive_name("OpenJDK21U-jre.tar.gz"), "OpenJDK21U-jre.tar.gz");
    EXPECT_EQ(runtime_archive_name("some/dir/jre.zip"), "jre.zip");
    EXPECT_EQ(runtime_archive_name("/etc/passwd"), "passwd");
    // In each of these the part after the last slash is empty, "." or "..", which cannot name a
    // file, so there is no name to give.
    for (const char* refused : {"", "dir/", "..", "a/..", ".", "a/."}) {
        EXPECT_EQ(runtime_archive_name(refused), std::nullopt) << refused;
    }
}

}  // namespace
}  // namespace lkl::java
