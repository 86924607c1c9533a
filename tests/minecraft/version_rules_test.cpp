/*
 * Covers the way from a version's rules and library names to the list of files to fetch. Small
 * builders make rules, libraries and download items, so that a table row shows only what matters
 * to it. The tables go from rules_allow and the name helpers to library_download for a single
 * library, and later tests join these in collect_version_downloads. The paths under /g are only
 * computed and compared. The last test asks a loopback server for the digests that items lack.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "minecraft/downloads.h"
#include "minecraft/rules.h"
#include "minecraft/version_paths.h"
#include "support/loopback_server.h"

namespace lkl::minecraft {
namespace {

using download::DownloadItem;
using download::ExpectedDigest;
namespace fs = std::filesystem;

// Without os or features a rule matches on every system. The action is plain text and compared
// exactly: the table has "Allow" refused.
Rule allow() {
    return Rule{.action = "allow"};
}
Rule disallow() {
    return Rule{.action = "disallow"};
}
// An omitted name or arch stays unset and puts no condition on the system. The rule is taken and
// returned by value, so these builders can be nested.
Rule with_os(Rule rule, std::optional<std::string> name, std::optional<std::string> arch = {}) {
    rule.os = OsRule{.name = std::move(name), .arch = std::move(arch)};
    return rule;
}
// This sets the whole feature map, so a second call replaces the first one's value instead of
// adding to it.
Rule with_feature(Rule rule, bool value) {
    rule.features = std::map<std::string, bool>{{"is_demo_user", value}};
    return rule;
}

// A row gives the rules and the expected decision for each of the two systems.
struct RulesCase {
    const char* name;
    std::vector<Rule> rules;
    bool on_linux;
    bool on_windows;
};

// Names the row in test names and failures instead of dumping its bytes.
void PrintTo(const RulesCase& c, std::ostream* out) {
    *out << c.name;
}

class RulesAllow : public ::testing::TestWithParam<RulesCase> {};

TEST_P(RulesAllow, DecidesPerSystem) {
    const RulesCase& c = GetParam();
    // The rows are decided for a named platform, so both columns can be checked on one machine.
    EXPECT_EQ(rules_allow(c.rules, linux_platform), c.on_linux) << "linux";
    EXPECT_EQ(rules_allow(c.rules, windows_platform), c.on_windows) << "windows";
    EXPECT_EQ(rules_allow(c.rules), c.on_linux) << "the build's own system is Linux";
}

// An empty list allows. Otherwise the answer starts as refused, each matching rule sets it, and
// the last match decides. With allow followed by disallow for windows, Windows is allowed and then
// refused, while on Linux the second rule doesn't match and the first one stands. Within a rule
// all conditions must hold, so a matching feature doesn't help when the os is another. Every
// feature counts as off: a rule asking for true never matches and one asking for false does. Both
// platforms count as x86_64.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesAllow,
    ::testing::Values(
        RulesCase{"empty_allows", {}, true, true}, RulesCase{"allow", {allow()}, true, true},
        RulesCase{"other_action_refuses", {Rule{.action = "Allow"}}, false, false},
        RulesCase{
            "allow_then_disallow_windows", {allow(), with_os(disallow(), "windows")}, true, false},
        RulesCase{
            "allow_then_disallow_linux", {allow(), with_os(disallow(), "linux")}, false, true},
        RulesCase{"allow_then_disallow_osx", {allow(), with_os(disallow(), "osx")}, true, true},
        RulesCase{"only_osx_matches_nothing", {with_os(allow(), "osx")}, false, false},
        RulesCase{"only_this_system", {with_os(allow(), "linux")}, true, false},
        RulesCase{"name_case_matters", {with_os(allow(), "Windows")}, false, false},
        RulesCase{"arch_x86_never_matches", {with_os(allow(), std::nullopt, "x86")}, false, false},
        RulesCase{"arch_only_x86_64", {with_os(allow(), std::nullopt, "x86_64")}, true, true},
        RulesCase{"empty_os_matches", {with_os(allow(), std::nullopt)}, true, true},
        RulesCase{"feature_true_never_matches", {with_feature(allow(), true)}, false, false},
        RulesCase{"feature_false_matches", {with_feature(allow(), false)}, true, true},
        RulesCase{"feature_false_and_other_os",
                  {with_feature(with_os(allow(), "osx"), false)},
                  false,
                  false},
        RulesCase{"last_match_decides", {with_os(disallow(), "linux"), allow()}, true, true},
        RulesCase{"non_matching_last_rule_is_passed_over",
                  {allow(), with_feature(disallow(), true)},
                  true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidVersionName, AcceptsSafeIdsOnly) {
    // The limit is 64 characters: this one is accepted, and the one with 65 below is refused.
    const std::string longest(64, 'a');
    // The braced list needs one element type. The literals are const char*, so c_str() is used to
    // match them.
    for (std::string ok : {"1.21.1", "neoforge-21.1.77", "1.21_pre+1", "A", longest.c_str()}) {
        EXPECT_TRUE(valid_version_name(ok)) << ok;
    }
    // The last entry gives its length, because the constructor would otherwise stop at the zero
    // byte and make "a", which is a valid name.
    for (std::string bad :
         {std::string(), std::string(65, 'a'), std::string(".hidden"), std::string(".."),
          std::string("a/b"), std::string("a b"), std::string("\xC3\xA9"), std::string("a\\b"),
          std::string("a:b"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(valid_version_name(bad)) << bad;
    }
}

TEST(MavenPath, Table) {
    // The path is unset when the coordinate has fewer than three parts before the '@'.
    struct Case {
        const char* coordinate;
        std::optional<std::string> path;
    };
    // The extension is cut off at the '@' first, then the rest is split at the colons.
    // "org.example:lib:1.0:natives@zip" gives the folders org/example/lib/1.0 and the file
    // lib-1.0-natives.zip; parts after the fourth are dropped. Only the number of parts counts,
    // not their content: "::" has three empty parts and still gives a path. Refusing such a path
    // is left to library_download.
    const Case cases[] = {
        {"org.example:lib:1.0", "org/example/lib/1.0/lib-1.0.jar"},
        {"org.example:lib:1.0:natives-windows", "org/example/lib/1.0/lib-1.0-natives-windows.jar"},
        {"org.example:lib:1.0@zip", "org/example/lib/1.0/lib-1.0.zip"},
        {"org.example:lib:1.0:extra:more", "org/example/lib/1.0/lib-1.0-extra.jar"},
        {"org.example:lib:1.0:natives@zip", "org/example/lib/1.0/lib-1.0-natives.zip"},
        {"org.example:lib", std::nullopt},
        {"lib", std::nullopt},
        {"org.example:lib@zip:1.0", std::nullopt},  // the extension starts at the first '@'
        {"::", "///-.jar"},
        {"g::1", "g//1/-1.jar"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maven_path(c.coordinate), c.path) << c.coordinate;
}

TEST(LibraryPath, ArtifactPathWinsEvenWhenEmpty) {
    // The three libraries differ only in the artifact's path: set, set but empty, and not set.
    // Only the last one falls back to the path made from the name.
    Library with_path{.name = "a:b:1", .downloads = LibraryDownloads{Artifact{.path = "x/y.jar"}}};
    EXPECT_EQ(library_path(with_path), "x/y.jar");
    Library empty_path{.name = "a:b:1", .downloads = LibraryDownloads{Artifact{.path = ""}}};
    // The empty path is handed on as it is; library_download then makes no item from it.
    EXPECT_EQ(library_path(empty_path), "");
    Library no_path{.name = "a:b:1", .downloads = LibraryDownloads{Artifact{}}};
    EXPECT_EQ(library_path(no_path), "a/b/1/b-1.jar");
    // With no artifact and a name of only two parts there is nothing to build a path from.
    EXPECT_EQ(library_path(Library{.name = "a:b"}), std::nullopt);
}

TEST(LibraryKey, Table) {
    // The key leaves out the version and the extension but keeps the classifier. Versions 1.0 and
    // 2.0 of a library thus share a key, while its natives jar has one of its own. Names with
    // fewer than three parts keep the parts they have.
    const std::pair<const char*, const char*> cases[] = {
        {"org.example:lib:1.0", "org.example:lib"},
        {"org.example:lib:2.0", "org.example:lib"},
        {"org.example:lib:1.0:natives-windows", "org.example:lib:natives-windows"},
        {"org.example:lib:1.0:natives:extra", "org.example:lib:natives"},
        {"org.example:lib:1.0@zip", "org.example:lib"},
        {"org.example:lib", "org.example:lib"},
        {"lib", "lib"},
        {"lib@zip", "lib"},
        {"a::", "a:"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(library_key(Library{.name = name}), key) << name;
}

// ---- Download items -----------------------------------------------------------

Library artifact_library(std::string name, std::string path, std::string url,
                         std::optional<std::string> sha1 = {},
                         std::optional<std::uint64_t> size = {}) {
    // The url goes into the artifact, not into the library's own repository field, which stays
    // unset. The rules stay empty, so the library is allowed everywhere until a case adds some.
    return Library{.name = std::move(name),
                   .downloads = LibraryDownloads{Artifact{.path = std::move(path),
                                                          .url = std::move(url),
                                                          .sha1 = std::move(sha1),
                                                          .size = size}}};
}

// Items without size and digest.
DownloadItem item(std::string url, fs::path target) {
    return DownloadItem{std::move(url), std::move(target), std::nullopt, std::nullopt};
}

ExpectedDigest sha1(std::string hex) {
    return ExpectedDigest{ExpectedDigest::Kind::sha1, std::move(hex)};
}

// An item that is not set means that nothing is fetched for this library on that system.
struct LibraryCase {
    const char* name;
    Library library;
    std::optional<DownloadItem> on_linux;
    std::optional<DownloadItem> on_windows;
};

// Without this overload googletest would print a failing row as raw bytes.
void PrintTo(const LibraryCase& c, std::ostream* out) {
    *out << c.name;
}

class LibraryDownload : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryDownload, BuildsTheItemPerSystem) {
    const LibraryCase& c = GetParam();
    // The trailing slash is there on purpose: the expected addresses have a single slash after the
    // host.
    const LibrarySource server{.library_server = "https://libs.test/"};
    EXPECT_EQ(library_download(c.library, "/g/libraries", server), c.on_linux) << "linux";
    // Only the platform changes in the copy, so a difference between the two results can come only
    // from the rules.
    LibrarySource windows = server;
    windows.platform = windows_platform;
    EXPECT_EQ(library_download(c.library, "/g/libraries", windows), c.on_windows) << "windows";
}

// The item that the first row expects on both systems, with the artifact's size and digest carried
// over.
const DownloadItem full_item{.url = "https://r/a/b/1/b-1.jar",
                             .target = "/g/libraries/a/b/1/b-1.jar",
                             .size = 42,
                             .digest = sha1("ABCDEF")};

// An artifact decides the address alone, and an empty url in it means no item. Without an
// artifact, the address is the library's own repository, or else the library server, followed by
// the path made from the name; such an item has no size or digest. The target path is checked in
// both cases: "../evil.jar" is refused, and so is ":b:1", whose empty group gives a path that
// starts with a slash.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryDownload,
    ::testing::Values(
        LibraryCase{
            "artifact_with_everything",
            artifact_library("a:b:1", "a/b/1/b-1.jar", "https://r/a/b/1/b-1.jar", "ABCDEF", 42),
            full_item, full_item},
        LibraryCase{"artifact_without_sha1_or_size",
                    artifact_library("a:b:1", "x/y.jar", "https://r/x/y.jar"),
                    item("https://r/x/y.jar", "/g/libraries/x/y.jar"),
                    item("https://r/x/y.jar", "/g/libraries/x/y.jar")},
        LibraryCase{"artifact_without_url_even_with_own_url",
                    [] {
                        // The rules and the own url are set after the builder has run, so the row
                        // makes its library in a lambda that is called on the spot. The own
                        // repository is given here and must still not be used.
                        Library l = artifact_library("a:b:1", "a/b.jar", "");
                        l.url = "https://maven.test/";
                        return l;
                    }(),
                    std::nullopt, std::nullopt},
        LibraryCase{"artifact_path_unsafe",
                    artifact_library("a:b:1", "../evil.jar", "https://r/evil.jar"), std::nullopt,
                    std::nullopt},
        LibraryCase{"artifact_path_empty", artifact_library("a:b:1", "", "https://r/x"),
                    std::nullopt, std::nullopt},
        LibraryCase{"artifact_without_path_uses_maven_path",
                    Library{.name = "a.b:c:2",
                            .downloads = LibraryDownloads{Artifact{.url = "https://r/c"}}},
                    item("https://r/c", "/g/libraries/a/b/c/2/c-2.jar"),
                    item("https://r/c", "/g/libraries/a/b/c/2/c-2.jar")},
        LibraryCase{"no_artifact_own_repository_trailing_slashes",
                    Library{.name = "net.neoforged:bus:8.0.2", .url = "https://maven.test//"},
                    item("https://maven.test/net/neoforged/bus/8.0.2/bus-8.0.2.jar",
                         "/g/libraries/net/neoforged/bus/8.0.2/bus-8.0.2.jar"),
                    item("https://maven.test/net/neoforged/bus/8.0.2/bus-8.0.2.jar",
                         "/g/libraries/net/neoforged/bus/8.0.2/bus-8.0.2.jar")},
        LibraryCase{"no_artifact_library_server",
                    Library{.name = "a:b:1", .downloads = LibraryDownloads{}},
                    item("https://libs.test/a/b/1/b-1.jar", "/g/libraries/a/b/1/b-1.jar"),
                    item("https://libs.test/a/b/1/b-1.jar", "/g/libraries/a/b/1/b-1.jar")},
        LibraryCase{"no_artifact_short_name", Library{.name = "a:b"}, std::nullopt, std::nullopt},
        LibraryCase{"no_artifact_empty_group", Library{.name = ":b:1"}, std::nullopt, std::nullopt},
        LibraryCase{"linux_natives",
                    [] {
                        Library l = artifact_library("a:b:1:natives-linux", "a/b-natives-linux.jar",
                                                     "https://r/n", "11", 7);
                        // The rule allows a single system, so the same library gives an item on
                        // Linux and none on Windows.
                        l.rules = {with_os(allow(), "linux")};
                        return l;
                    }(),
                    DownloadItem{.url = "https://r/n",
                                 .target = "/g/libraries/a/b-natives-linux.jar",
                                 .size = 7,
                                 .digest = sha1("11")},
                    std::nullopt},
        LibraryCase{"windows_natives_refused_here",
                    [] {
                        Library l =
                            artifact_library("a:b:1:natives-windows", "a/b-nw.jar", "https://r/w");
                        // This mirrors the Linux row: the same kind of library must now appear
                        // only when the platform is Windows.
                        l.rules = {with_os(allow(), "windows")};
                        return l;
                    }(),
                    std::nullopt, item("https://r/w", "/g/libraries/a/b-nw.jar")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryDownload, PublicServerIsTheDefault) {
    // No source is passed, so the server and the platform are the defaults.
    auto item = library_download(Library{.name = "a:b:1"}, "/g/libraries");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->url, "https://libraries.minecraft.net/a/b/1/b-1.jar");
    // Nothing in the library tells a digest, so none is made up; add_published_digests can fill it
    // in later.
    EXPECT_FALSE(item->digest.has_value());
    EXPECT_FALSE(item->size.has_value());
}

VersionJson version_with(std::vector<Library> libraries) {
    // The client's artifact has a path that must not be used: the jar's place comes from the
    // version id instead.
    return VersionJson{
        .id = "1.21.1",
        .libraries = std::move(libraries),
        .downloads = Downloads{Artifact{
            .path = "ignored/client.jar", .url = "https://m/client.jar", .sha1 = "cc", .size = 9}},
    };
}

// What the client of version_with must turn into. The two have to be changed together.
const DownloadItem client_item{.url = "https://m/client.jar",
                               .target = "/g/versions/1.21.1/1.21.1.jar",
                               .size = 9,
                               .digest = sha1("cc")};

TEST(CollectVersionDownloads, ClientJarFirstThenAllowedLibrariesInOrder) {
    Library windows_only = artifact_library("w:w:1", "w.jar", "https://r/w.jar");
    windows_only.rules = {with_os(allow(), "windows")};
    Library linux_only = artifact_library("l:l:1", "l.jar", "https://r/l.jar");
    linux_only.rules = {with_os(allow(), "linux")};
    // The five libraries mix the reasons to keep or drop one: no rules, a rule for one system, and
    // an artifact without an address.
    VersionJson version = version_with({
        artifact_library("a:a:1", "a.jar", "https://r/a.jar"),
        windows_only,
        artifact_library("n:n:1", "n.jar", ""),  // no address: left out
        linux_only,
        Library{.name = "m:m:1", .url = "https://maven.test"},
    });

    auto on_linux = collect_version_downloads("/g", version);
    ASSERT_TRUE(on_linux.ok());
    // The client jar comes first, then three of the five libraries in their own order: one is
    // refused by its rule and one has no address.
    EXPECT_EQ(*on_linux, (std::vector<DownloadItem>{
                             client_item,
                             item("https://r/a.jar", "/g/libraries/a.jar"),
                             item("https://r/l.jar", "/g/libraries/l.jar"),
                             item("https://maven.test/m/m/1/m-1.jar", "/g/libraries/m/m/1/m-1.jar"),
                         }));

    auto on_windows = collect_version_downloads("/g", version, {.platform = windows_platform});
    ASSERT_TRUE(on_windows.ok());
    // The Windows library stood before the Linux one in the list, but each ends up between the
    // same neighbours, as the dropped ones leave no gap.
    EXPECT_EQ(*on_windows,
              (std::vector<DownloadItem>{
                  client_item,
                  item("https://r/a.jar", "/g/libraries/a.jar"),
                  item("https://r/w.jar", "/g/libraries/w.jar"),
                  item("https://maven.test/m/m/1/m-1.jar", "/g/libraries/m/m/1/m-1.jar"),
              }));
}

TEST(CollectVersionDownloads, OneItemPerTargetFirstKept) {
    // The first and third libraries have the same target, so the later one is dropped although its
    // address and digest differ.
    VersionJson version = version_with({
        artifact_library("a:a:1", "a/a.jar", "https://first/a.jar", "11"),
        artifact_library("b:b:1", "b.jar", "https://r/b.jar"),
        artifact_library("a:a:1", "a/a.jar", "https://second/a.jar", "22"),
        Library{.name = "b:b:1", .url = "https://elsewhere"},  // another target: b/b/1/b-1.jar
    });
    auto items = collect_version_downloads("/g", version);
    ASSERT_TRUE(items.ok());
    // The client and three libraries remain. Repeats are found by target and not by name, so the
    // second "b:b:1" stays.
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ((*items)[1].url, "https://first/a.jar");
    EXPECT_EQ((*items)[2].url, "https://r/b.jar");
    EXPECT_EQ((*items)[3].target, fs::path("/g/libraries/b/b/1/b-1.jar"));

    // This function works on libraries alone, so there is no client jar and the indexes are one
    // lower. It returns the list itself, with no error to check first.
    auto loader = collect_library_downloads(version.libraries, "/g/libraries");
    ASSERT_EQ(loader.size(), 3u);
    // The digest comes from the entry that was kept, so address and digest still belong together.
    EXPECT_EQ(loader[0].digest, sha1("11"));
}

TEST(CollectVersionDownloads, ClientOnlyAndFailures) {
    auto only_client = collect_version_downloads("/g", version_with({}));
    ASSERT_TRUE(only_client.ok());
    EXPECT_EQ(*only_client, std::vector<DownloadItem>{client_item});

    // The client's url is taken as it is, even empty, and without sha1 or size
    // the item carries neither.
    VersionJson bare{.id = "x", .downloads = Downloads{}};
    auto bare_items = collect_version_downloads("/g", bare);
    ASSERT_TRUE(bare_items.ok());
    EXPECT_EQ(*bare_items, std::vector<DownloadItem>{item("", "/g/versions/x/x.jar")});

    // Here the downloads are not set at all, which is a failure, while the empty record above
    // still gives an item.
    auto no_downloads = collect_version_downloads("/g", VersionJson{.id = "1.21.1"});
    ASSERT_FALSE(no_downloads.ok());
    EXPECT_EQ(no_downloads.error(),
              new_error(ErrorCode::bad_data, "version has no client download"));

    // The id becomes a folder and a file name, so an id that leads out of the game folder fails
    // the whole list instead of dropping one item.
    VersionJson unsafe = version_with({});
    unsafe.id = "../../outside";
    auto refused = collect_version_downloads("/g", unsafe);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), new_error(ErrorCode::bad_data, "version id"));
}

TEST(PublishedSha1, UrlAndBodyForms) {
    EXPECT_EQ(published_sha1_url("https://m/a/b-1.jar"), "https://m/a/b-1.jar.sha1");
    // Exactly 40 digits in mixed case, to show that the case is kept.
    const std::string digest = "0123456789abcdefABCDEF0123456789abcdef01";
    EXPECT_EQ(parse_published_sha1(digest), digest);
    // Space around the digest is dropped, and so is a file name after it, as in the next line.
    EXPECT_EQ(parse_published_sha1(" " + digest + "\n"), digest);
    EXPECT_EQ(parse_published_sha1(digest + "  b-1.jar\n"), digest);
    EXPECT_EQ(parse_published_sha1(""), std::nullopt);
    // First 39 digits, then 40 characters of which the last is no hex digit: length and digits are
    // both checked.
    EXPECT_EQ(parse_published_sha1(digest.substr(1)), std::nullopt);
    EXPECT_EQ(parse_published_sha1(digest.substr(1) + "g"), std::nullopt);
    EXPECT_EQ(parse_published_sha1("<html>not found</html>"), std::nullopt);
}

TEST(PublishedSha1, ItemsWithoutADigestGetTheirRepositorysOne) {
    test::LoopbackServer server;
    const std::string plain(40, 'a');
    // The capital letter shows that the digest reaches the item as it was published.
    const std::string named = std::string(39, 'b') + "C";
    server.route("GET", "/plain.jar.sha1", test::Reply{.body = plain + "\n"});
    server.route("GET", "/named.jar.sha1", test::Reply{.body = named + "  named.jar"});
    server.route("GET", "/empty.jar.sha1", test::Reply{.body = ""});
    // The text starts with a good digest and would parse once read, so this body can fail only
    // because of its length of 5040 bytes.
    server.route("GET", "/huge.jar.sha1", test::Reply{.body = plain + std::string(5000, ' ')});
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());

    // The jars themselves have no routes, since only the addresses ending in .sha1 are asked for.
    std::vector<DownloadItem> items{
        DownloadItem{server.url("/given.jar"), "/g/libraries/given.jar", 3, sha1("dd")},
        item(server.url("/plain.jar"), "/g/libraries/plain.jar"),
        item(server.url("/named.jar"), "/g/libraries/named.jar"),
    };
    // The first star takes the shared pointer out of the result, the second one gives the client
    // behind it.
    ASSERT_TRUE(add_published_digests(items, **client).ok());
    EXPECT_EQ(items[0].digest, sha1("dd"));
    EXPECT_EQ(items[1].digest, sha1(plain));
    EXPECT_EQ(items[2].digest, sha1(named));
    std::vector<std::string> asked;
    for (const auto& request : server.requests())
        asked.push_back(request.path);
    // Comparing the whole list shows the order of the requests and that there were no others.
    EXPECT_EQ(asked, (std::vector<std::string>{"/plain.jar.sha1", "/named.jar.sha1"}))
        << "an item with a digest costs no request";

    // No published digest, whatever the reason, is a checksum failure.
    for (const char* path : {"/missing.jar", "/empty.jar", "/huge.jar"}) {
        // The path is added to failure messages, which would otherwise not tell the three rounds
        // apart.
        SCOPED_TRACE(path);
        std::vector<DownloadItem> one{item(server.url(path), "/g/libraries/x.jar")};
        auto result = add_published_digests(one, **client);
        ASSERT_FALSE(result.ok());
        // The error names the address of the file, not that of its digest.
        EXPECT_EQ(result.error(), new_error(ErrorCode::checksum, server.url(path)));
        // A failed lookup must leave the item without a digest, not with an empty one.
        EXPECT_FALSE(one[0].digest.has_value());
    }

    // No server listens on this port, so no answer comes at all. That is reported as a network
    // failure, while an answer without a usable digest is a checksum failure.
    std::vector<DownloadItem> unreachable{
        item("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x.jar",
             "/g/libraries/x.jar")};
    auto result = add_published_digests(unreachable, **client);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "network");
}

}  // namespace
}  // namespace lkl::minecraft
