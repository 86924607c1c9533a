/*
 * Builds launch commands over throwaway game roots and compares the argument list, or the error,
 * with what the two version files call for. A LaunchSetup holds the sandbox, both parsed version
 * files, the client jar path, the identity and the options; tests change those fields and place
 * library files first and build last, because the builder looks at both the fields and the disk.
 * One test compares a whole command line made from real version files, while the table tests start
 * from small_pair() and let a row bend one thing. The offline ids checked at the end also stand
 * behind the table row that plays without a uuid.
 */
#include "install/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "install/offline_uuid.h"
#include "support/sandbox.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;

// Expected right after -Xms, in this order, unless the player's own options name a collector. The
// ZGC row uses the same list the other way round, as arguments that must be absent.
const std::vector<std::string> collector_flags{
    "-XX:+UseG1GC",
    "-XX:MaxGCPauseMillis=50",
    "-XX:G1HeapRegionSize=8M",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:G1NewSizePercent=20",
    "-XX:G1ReservePercent=20",
    "-XX:+ExplicitGCInvokesConcurrent",
    "-XX:+PerfDisableSharedMem",
};

// A file that cannot be read or parsed fails the test and gives back an empty VersionJson, so the
// caller goes on without touching a failed result.
minecraft::VersionJson version_from(const fs::path& file) {
    auto text = read_file(file);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so work
    // in void functions only.
    EXPECT_TRUE(text.ok()) << file;
    auto version = minecraft::parse_version_json(text.ok() ? *text : "");
    EXPECT_TRUE(version.ok()) << version.error().text();
    return version.ok() ? *version : minecraft::VersionJson{};
}

minecraft::VersionJson version_text(std::string_view text) {
    auto version = minecraft::parse_version_json(text);
    // The streamed part runs only when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(version.ok()) << version.error().text();
    return version.ok() ? *version : minecraft::VersionJson{};
}

// Whether `run` appears in `args` as consecutive entries.
bool holds_run(const std::vector<std::string>& args, const std::vector<std::string>& run) {
    // An empty run is found in any list that has entries, so a row must name at least one argument
    // for its check to mean anything.
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// A game root in a sandbox with the two version files to launch.
struct LaunchSetup {
    // Empty files standing in for libraries, below <root>/libraries.
    void place_libraries(const std::vector<std::string>& relative) {
        // The paths hang below root as it is at the time of the call, so a test that moves root
        // has to do that first.
        for (const auto& path : relative)
            sandbox.write_file(root / "libraries" / path, "");
    }

    // Names no platform, so the builder's default applies, which the expected colons and Linux
    // natives show to be Linux. The Windows test calls build_launch_command itself to pass another
    // one.
    Result<LaunchCommand> build() const {
        return build_launch_command(java, root, vanilla, loader, client_jar, identity, options);
    }

    // Members are initialised in the order they are declared: root, java and client_jar need the
    // sandbox, and client_jar and the instance folder need root. Assigning root later does not
    // move those two; they stay below the old root.
    test::Sandbox sandbox;
    fs::path root = sandbox.root() / "game";
    fs::path java = sandbox.root() / "jdk" / "bin" / "java";
    // No test here creates this file. Its path goes on the class path without a look at the disk,
    // unlike the libraries, whose absence is an error.
    fs::path client_jar = root / "versions" / "neoforge-21.1.77" / "neoforge-21.1.77.jar";
    minecraft::VersionJson vanilla;
    minecraft::VersionJson loader;
    // The uuid is given with dashes, and the command line is expected to carry it without them.
    // The token must not turn up in any argument.
    LaunchIdentity identity{.name = "Steve",
                            .token = "game-token",
                            .backend_url = "http://127.0.0.1:1",
                            .uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5",
                            .ticket = std::nullopt};
    // memory_mb is left at its default, which the first test holds to 4096 by expecting -Xmx4096M.
    LaunchOptions options{.jvm_args = "", .instance_dir = root / "instances" / "alpha"};
};

// gtest makes one fixture per test, which suits the single large case. The table tests need a
// fresh sandbox for each row, so they make a LaunchSetup of their own in the loop.
class LaunchTest : public ::testing::Test, public LaunchSetup {};

TEST_F(LaunchTest, ARealReleaseWithItsLoaderGivesTheWholeCommandLine) {
    fs::path here = fs::path(LKL_TESTS_DIR) / "install";
    vanilla = version_from(here.parent_path() / "minecraft" / "fixtures" / "version-1.21.1.json");
    loader = version_from(here / "fixtures" / "neoforge-21.1.77.json");
    // Only what the class path takes exists: a duplicate or a library for
    // another system that were checked would fail the build.
    place_libraries({
        "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
        "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
        "com/github/oshi/oshi-core/6.6.1/oshi-core-6.6.1.jar",
        "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
        "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
        "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar",
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
        "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3.jar",
        "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-linux.jar",
    });

    auto command = build();
    ASSERT_TRUE(command.ok()) << command.error().message;

    std::string r = root.string();
    std::string lib = r + "/libraries/";
    // The folder is named after the loader's id, not the vanilla one, and four -D options below
    // point at it.
    std::string natives = r + "/versions/neoforge-21.1.77/natives";
    // The libraries are joined in class path order with the client jar last. The value after -p
    // further down names the two cpw jars in the opposite order, so it cannot be cut out of this
    // string.
    std::string class_path =
        lib + "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar:" + lib +
        "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + lib +
        "com/github/oshi/oshi-core/6.6.1/oshi-core-6.6.1.jar:" + lib +
        "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar:" + lib +
        "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar:" + lib +
        "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar:" + lib +
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar:" + lib +
        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar:" + lib +
        "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3.jar:" + lib +
        "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-linux.jar:" + client_jar.string();
    std::vector<std::string> expected{"-Xmx4096M", "-Xms1024M"};
    expected.insert(expected.end(), collector_flags.begin(), collector_flags.end());
    // After the collector flags come the natives and brand properties, the class path, the
    // remaining JVM arguments, the main class and then the game's arguments. The empty entries
    // after --clientId and --xuid must stay: without the first, --xuid would be read as the client
    // id.
    std::vector<std::string> rest{
        "-Djava.library.path=" + natives,
        "-Djna.tmpdir=" + natives,
        "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
        "-Dio.netty.native.workdir=" + natives,
        "-Dminecraft.launcher.brand=zo-zazerede",
        "-Dminecraft.launcher.version=0.2.3",
        "-cp",
        class_path,
        "-Djava.net.preferIPv6Addresses=system",
        "-DignoreList=client-extra,neoforge-21.1.77.jar",
        "-DlibraryDirectory=" + r + "/libraries",
        "-p",
        lib + "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + lib +
            "cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
        "--add-modules",
        "ALL-MODULE-PATH",
        "-Dfml.linux=zo-zazerede",
        "cpw.mods.bootstraplauncher.BootstrapLauncher",
        "--username",
        "Steve",
        "--version",
        "neoforge-21.1.77",
        "--gameDir",
        r + "/instances/alpha",
        "--assetsDir",
        r + "/assets",
        "--assetIndex",
        "17",
        "--uuid",
        "069a79f444e94726a5befca90e38aaf5",
        "--accessToken",
        "0",
        "--clientId",
        "",
        "--xuid",
        "",
        "--userType",
        "legacy",
        "--versionType",
        "release",
        "--fml.neoForgeVersion",
        "21.1.77",
        "--fml.mcVersion",
        "1.21.1",
        "--launchTarget",
        "forgeclient",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Compares the whole list, so an extra, missing or moved argument fails, which the table tests
    // with their short runs would not notice.
    EXPECT_EQ(command->args, expected);
    EXPECT_EQ(command->program, java);
    EXPECT_EQ(command->current_dir, options.instance_dir);
    // Nothing in this test makes the folder, so it must come from build(). It stays empty because
    // the natives jars go on the class path and are not unpacked here.
    EXPECT_TRUE(fs::is_directory(natives));
    EXPECT_TRUE(fs::is_empty(natives));
    // The comparison above already rules the token out, but this loop keeps the rule when the
    // expected list is edited. Other processes on the machine may be able to read a program's
    // arguments.
    for (const auto& arg : command->args)
        EXPECT_EQ(arg.find("game-token"), std::string::npos) << arg;
}

// One small pair of files that each row bends, so a row shows one rule.
std::unique_ptr<LaunchSetup> small_pair() {
    // The caller's pointer keeps the sandbox, and with it the files, alive until the row is done.
    auto setup = std::make_unique<LaunchSetup>();
    setup->vanilla = version_text(R"({
        "id": "1.21.1",
        "mainClass": "net.minecraft.client.main.Main",
        "assetIndex": {"id": "17", "url": "", "sha1": ""},
        "arguments": {
            "jvm": ["-cp", "${classpath}"],
            "game": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                     "--assetIndex", "${assets_index_name}",
                     "--width", "${resolution_width}"]
        },
        "libraries": [{"name": "org.example:core:2.0"}]
    })");
    // With nothing but an id, the loader adds no library, argument or main class, so the vanilla
    // file supplies all of these until a row changes that. The id still names the natives folder.
    setup->loader = version_text(R"({"id": "neoforge-21.1.77"})");
    // Without this file every build would stop with install_incomplete for org.example:core:2.0.
    setup->place_libraries({"org/example/core/2.0/core-2.0.jar"});
    return setup;
}

// The loader's libraries go before the vanilla ones, so one added here lands ahead of core. If it
// shares core's group and name it takes core's place: with 3.1 added, 2.0 drops out.
void add_loader_library(LaunchSetup& setup, std::string_view json) {
    auto library = json::parse<minecraft::Library>(json);
    // A failed ASSERT leaves this helper only; the row then goes on without the library.
    ASSERT_TRUE(library.ok()) << library.error().text();
    setup.loader.libraries.push_back(*library);
}

// "<lib>" stands for the setup's libraries folder, "<client>" for its client
// jar and "<root>" for its game root.
std::string placed(std::string text, const LaunchSetup& setup) {
    // The paths are read from the setup at the time of the call, so this must run after a row's
    // arrange step. A row that moves client_jar is then compared with the new path.
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"<lib>", (setup.root / "libraries").string()},
          {"<client>", setup.client_jar.string()},
          {"<root>", setup.root.string()}}) {
        // The search starts again from the front after each replacement, so a path that held its
        // own mark would keep the loop going for ever.
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    }
    return text;
}

// A row checks one run of neighbouring arguments and leaves the rest of the command line open, so
// a change to one rule touches few rows.
TEST(LaunchCommandEdges, EachRuleOfTheCommandLine) {
    struct Row {
        std::string name;
        std::function<void(LaunchSetup&)> arrange;
        std::vector<std::string> run;  // appears in this order, side by side
        // Compared with whole arguments; a match inside a longer one does not count.
        std::vector<std::string> absent{};
    };
    // The neighbours on both sides are part of the run, so a ninth flag, or anything else between
    // -Xms and -cp, would break it.
    std::vector<std::string> with_flags{"-Xms1024M"};
    with_flags.insert(with_flags.end(), collector_flags.begin(), collector_flags.end());
    with_flags.push_back("-cp");
    std::string core = "<lib>/org/example/core/2.0/core-2.0.jar";
    // In the two memory rows -Xms is the smaller of the memory and 1024 MiB: 4096 gives -Xms1024M,
    // while 768 gives -Xms768M, since a starting heap above the maximum would keep Java from
    // starting.
    std::vector<Row> rows{
        {"4096 MiB", [](auto& s) { s.options.memory_mb = 4096; }, {"-Xmx4096M", "-Xms1024M"}},
        {"768 MiB", [](auto& s) { s.options.memory_mb = 768; }, {"-Xmx768M", "-Xms768M"}},
        {"the eight flags without options", [](auto&) {}, with_flags},
        {"a collector of the player's own",
         [](auto& s) { s.options.jvm_args = "-XX:+UseZGC"; },
         {"-Xms1024M", "-XX:+UseZGC", "-cp"},
         collector_flags},
        {"an option that names no collector",
         [](auto& s) { s.options.jvm_args = "-XX:+UseFoo"; },
         {"-XX:+PerfDisableSharedMem", "-XX:+UseFoo", "-cp"}},
        {"white space of every kind",
         [](auto& s) {
             // The escaped bytes are the UTF-8 forms of the no-break space and the ideographic
             // space, so splitting by ASCII white space would leave arguments joined. Several
             // separators in a row, or at either end, must not yield empty arguments.
             s.options.jvm_args = "  -Da=1\t\t-Db=2\n-Dc=3\xC2\xA0-Dd=4\xE3\x80\x80   -De=5 \r\n";
         },
         {"-XX:+PerfDisableSharedMem", "-Da=1", "-Db=2", "-Dc=3", "-Dd=4", "-De=5", "-cp"}},
        {"quotes are plain characters",
         [](auto& s) { s.options.jvm_args = "\"-Dname=two words\""; },
         {"-XX:+PerfDisableSharedMem", "\"-Dname=two", "words\"", "-cp"}},
        {"the player's placeholders stay as typed",
         [](auto& s) { s.options.jvm_args = "-Dhome=${game_directory} -Dcp=${classpath}"; },
         {"-Dhome=${game_directory}", "-Dcp=${classpath}", "-cp"}},
        {"an unknown placeholder of a version file stays",
         [](auto&) {},
         {"--width", "${resolution_width}"}},
        {"a dashed uuid loses its dashes",
         [](auto&) {},
         {"--uuid", "069a79f444e94726a5befca90e38aaf5"}},
        {"an empty uuid stays empty",
         [](auto& s) { s.identity.uuid = ""; },
         {"--uuid", "", "--assetIndex"}},
        {"no uuid plays offline",
         [](auto& s) {
             // A missing uuid differs from an empty one: empty is passed on as it is, while
             // missing makes the id from the name. The expected value is the one the OfflineUuid
             // test lists for Notch.
             s.identity.uuid = std::nullopt;
             s.identity.name = "Notch";
         },
         {"--username", "Notch", "--uuid", "b50ad385829d3141a2167e7d7539ba7f"}},
        {"no asset index",
         [](auto& s) { s.vanilla.asset_index = std::nullopt; },
         {"--assetIndex", "", "--width"}},
        {"the vanilla main class without the loader's",
         [](auto&) {},
         {core + ":<client>", "net.minecraft.client.main.Main", "--username"}},
        {"the loader's main class wins",
         [](auto& s) { s.loader.main_class = "cpw.mods.Boot"; },
         {core + ":<client>", "cpw.mods.Boot", "--username"},
         {"net.minecraft.client.main.Main"}},
        {"an empty main class of the loader is passed empty",
         [](auto& s) { s.loader.main_class = ""; },
         {core + ":<client>", "", "--username"},
         {"net.minecraft.client.main.Main"}},
        {"the loader's library replaces another version of it",
         [](auto& s) {
             // The class path is a single argument and is compared whole, so this also shows that
             // core 2.0 is gone although its file exists.
             add_loader_library(s, R"({"name": "org.example:core:3.1"})");
             s.place_libraries({"org/example/core/3.1/core-3.1.jar"});
         },
         {"-cp", "<lib>/org/example/core/3.1/core-3.1.jar:<client>"}},
        {"a library ruled out does not hide a later one",
         [](auto& s) {
             // The 3.1 jar is not placed, so the rules must be applied before the file is looked
             // for and before the name counts as taken. Otherwise the build would fail or core 2.0
             // would be dropped.
             add_loader_library(s, R"({"name": "org.example:core:3.1",
                 "rules": [{"action": "allow", "os": {"name": "windows"}}]})");
         },
         {"-cp", core + ":<client>"}},
        {"a classifier is a library of its own",
         [](auto& s) {
             // Group, name and version all equal core's; the classifier alone makes it a separate
             // entry, so both jars stay.
             add_loader_library(s, R"({"name": "org.example:core:2.0:natives-linux"})");
             s.place_libraries({"org/example/core/2.0/core-2.0-natives-linux.jar"});
         },
         {"-cp", "<lib>/org/example/core/2.0/core-2.0-natives-linux.jar:" + core + ":<client>"}},
        {"an artifact's own path",
         [](auto& s) {
             // The stated path wins over the one derived from the name. Only flat/named.jar is
             // placed, so looking for org/example/named/1/named-1.jar would fail.
             add_loader_library(s, R"({"name": "org.example:named:1",
                 "downloads": {"artifact": {"path": "flat/named.jar", "url": ""}}})");
             s.place_libraries({"flat/named.jar"});
         },
         {"-cp", "<lib>/flat/named.jar:" + core + ":<client>"}},
        {"a link to a library file counts",
         [](auto& s) {
             // The link's target lies outside the game root, so the check follows links and does
             // not ask where they end.
             add_loader_library(s, R"({"name": "org.example:linked:1"})");
             s.sandbox.write_file("elsewhere.jar", "");
             fs::create_directories(s.root / "libraries/org/example/linked/1");
             fs::create_symlink(s.sandbox.root() / "elsewhere.jar",
                                s.root / "libraries/org/example/linked/1/linked-1.jar");
         },
         {"-cp", "<lib>/org/example/linked/1/linked-1.jar:" + core + ":<client>"}},
        {"the client jar is not looked for",
         [](auto& s) { s.client_jar = s.root / "nowhere" / "client.jar"; },
         {"-cp", core + ":<root>/nowhere/client.jar"}},
    };
    for (const Row& row : rows) {
        // A fresh setup per row keeps one row's files and changed fields from reaching the next.
        auto setup = small_pair();
        row.arrange(*setup);
        auto command = setup->build();
        // Ends the whole test, since command cannot be read after a failure; the rows after it are
        // then not tried.
        ASSERT_TRUE(command.ok()) << row.name << ": " << command.error().message;
        std::vector<std::string> run;
        for (const auto& text : row.run)
            run.push_back(placed(text, *setup));
        EXPECT_TRUE(holds_run(command->args, run)) << row.name;
        // These texts are compared as written, without going through placed(), so a mark such as
        // <lib> would not be filled in here.
        for (const auto& text : row.absent)
            EXPECT_EQ(std::count(command->args.begin(), command->args.end(), text), 0)
                << row.name << ": " << text;
    }
}

TEST(LaunchCommandEdges, EachFailureAndWhatItLeaves) {
    struct Row {
        std::string name;
        std::function<void(LaunchSetup&)> arrange;
        Error error;
        // Whether the natives folder is there after the failure. It is made once the launched id
        // is accepted and before the libraries, the main class and the client jar are judged, so
        // those errors leave it behind.
        bool natives_made = true;
    };
    // Library errors carry the library's name as the message. A loader library whose file is
    // missing is an error even when the vanilla file has another version in place: core 3.1 does
    // not fall back to core 2.0.
    std::vector<Row> rows{
        {"a library without any path",
         [](auto& s) { add_loader_library(s, R"({"name": "org.example"})"); },
         new_error(ErrorCode::bad_data, "org.example")},
        {"a library path that leaves the folder",
         [](auto& s) {
             // Reported as bad data, not as an incomplete installation: installing again could not
             // cure a path that climbs out of the libraries folder.
             add_loader_library(s, R"({"name": "org.example:escape:1",
                 "downloads": {"artifact": {"path": "../../escape.jar", "url": ""}}})");
         },
         new_error(ErrorCode::bad_data, "org.example:escape:1")},
        {"a missing library",
         [](auto& s) { add_loader_library(s, R"({"name": "org.example:gone:1"})"); },
         new_error(ErrorCode::install_incomplete, "org.example:gone:1")},
        {"a missing library before a present duplicate",
         [](auto& s) { add_loader_library(s, R"({"name": "org.example:core:3.1"})"); },
         new_error(ErrorCode::install_incomplete, "org.example:core:3.1")},
        {"a folder in a library's place",
         [](auto& s) {
             // Something does exist at the jar's path, so a plain existence check would pass; it
             // has to be a file.
             add_loader_library(s, R"({"name": "org.example:folder:1"})");
             fs::create_directories(s.root / "libraries/org/example/folder/1/folder-1.jar");
         },
         new_error(ErrorCode::install_incomplete, "org.example:folder:1")},
        {"a link that leads nowhere",
         [](auto& s) {
             // The link itself exists but gone.jar is not created, so it is the target that
             // decides. This is the counterpart of the row with a working link.
             add_loader_library(s, R"({"name": "org.example:dangling:1"})");
             fs::create_directories(s.root / "libraries/org/example/dangling/1");
             fs::create_symlink(s.sandbox.root() / "gone.jar",
                                s.root / "libraries/org/example/dangling/1/dangling-1.jar");
         },
         new_error(ErrorCode::install_incomplete, "org.example:dangling:1")},
        {"no main class anywhere", [](auto& s) { s.vanilla.main_class = std::nullopt; },
         new_error(ErrorCode::bad_data, "no main class")},
        {"a launched id that is no folder name", [](auto& s) { s.loader.id = "../neoforge"; },
         new_error(ErrorCode::bad_data, "version id"), false},
        {"a natives folder that cannot be made",
         [](auto& s) { s.sandbox.write_file(s.root / "versions", "a file"); },
         new_error(ErrorCode::io, "Not a directory (os error 20)"), false},
        {"a client jar holding the separator", [](auto& s) { s.client_jar = s.root / "a:b.jar"; },
         new_error(ErrorCode::bad_data, "<root>/a:b.jar")},
    };
    for (const Row& row : rows) {
        auto setup = small_pair();
        row.arrange(*setup);
        auto command = setup->build();
        ASSERT_FALSE(command.ok()) << row.name;
        // The rows are const and written before any sandbox exists, so the marks in the message
        // are filled in on a copy.
        Error expected = row.error;
        expected.message = placed(expected.message, *setup);
        EXPECT_EQ(command.error(), expected) << row.name;
        // Spelled out with the id from small_pair(), whatever id the row has set.
        EXPECT_EQ(fs::is_directory(setup->root / "versions/neoforge-21.1.77/natives"),
                  row.natives_made)
            << row.name;
    }
}

TEST(LaunchCommandEdges, AGameRootHoldingTheSeparatorStopsBeforeAnythingIsMade) {
    LaunchSetup setup;
    // Only root gets the colon; client_jar and the instance folder keep their old paths. With no
    // libraries in either version file, the error can come only from the libraries folder's own
    // path.
    setup.root = setup.sandbox.root() / "games:1";
    setup.vanilla = version_text(R"({"id": "1.21.1", "mainClass": "Main"})");
    setup.loader = version_text(R"({"id": "neoforge-21.1.77"})");
    auto command = setup.build();
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.error(), new_error(ErrorCode::bad_data, (setup.root / "libraries").string()));
    // The root is not created by the test, so even an empty natives folder would show here. A
    // colon in the client jar's path, by contrast, is found after that folder is made.
    EXPECT_FALSE(fs::exists(setup.root));
}

// The library allowed on Windows alone joins the class path and entries are parted by semicolons,
// both decided by the platform passed in and not by the system running the test.
TEST(LaunchCommandEdges, TheWindowsTablesStillHold) {
    auto setup = small_pair();
    add_loader_library(*setup, R"({"name": "org.example:win:1",
        "rules": [{"action": "allow", "os": {"name": "windows"}}]})");
    setup->place_libraries({"org/example/win/1/win-1.jar"});
    // The inner quotes belong to the JSON: this is a plain string argument without rules.
    auto separator = json::parse<minecraft::Arg>(R"("${classpath_separator}")");
    ASSERT_TRUE(separator.ok());
    // Lands right behind the class path, so the expected run ends with the lone semicolon.
    setup->vanilla.arguments.jvm.push_back(*separator);
    auto command =
        build_launch_command(setup->java, setup->root, setup->vanilla, setup->loader,
                             setup->client_jar, setup->identity, setup->options, windows_platform);
    ASSERT_TRUE(command.ok()) << command.error().message;
    EXPECT_TRUE(holds_run(command->args,
                          {"-cp",
                           placed("<lib>/org/example/win/1/win-1.jar;<lib>/org/example/core/2.0/"
                                  "core-2.0.jar;<client>",
                                  *setup),
                           ";"}));
}

// The ids are 32 hex digits without dashes, the form --uuid takes. The thirteenth digit is 3 in
// all of them, the version digit of a UUID made from a name with MD5.
TEST(OfflineUuid, IsTheNameBasedIdOfTheOfflineName) {
    struct Row {
        std::string name;
        std::string uuid;
    };
    // A name outside ASCII and an empty name get an id as well, not an error.
    for (const Row& row : {
             Row{"Notch", "b50ad385829d3141a2167e7d7539ba7f"},
             Row{"Игрок", "770c6db4443539fa89079b7f4fb309b1"},
             Row{"", "fc5bc365aedf30a88b8904e462e29bde"},
         }) {
        EXPECT_EQ(offline_uuid(row.name), row.uuid) << row.name;
        // Nothing random or taken from the clock may enter the id, or an offline player would be
        // someone else at each start.
        EXPECT_EQ(offline_uuid(row.name), offline_uuid(row.name)) << row.name;
    }
}

}  // namespace
}  // namespace lkl::install
