/*
 * Turns two parsed version files, an identity and the launch options into the program, working
 * folder and argument list of the game, without starting anything. build_launch_command first
 * settles the folders and the class path, then puts every placeholder value into one map, and
 * after that appends arguments in the order Java will read them. A failing step returns its error
 * before a command exists. The one change made on disk is the natives folder.
 */
#include "install/launch.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>

#include "core/paths.h"
#include "core/program.h"
#include "core/relative_path.h"
#include "core/text.h"
#include "install/offline_uuid.h"
#include "install/placeholders.h"
#include "minecraft/rules.h"
#include "minecraft/version_paths.h"

namespace lkl::install {

namespace {

// The collector setup the game runs with unless the player picks a collector.
constexpr std::array<std::string_view, 8> default_collector_flags{
    "-XX:+UseG1GC",
    "-XX:MaxGCPauseMillis=50",
    "-XX:G1HeapRegionSize=8M",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:G1NewSizePercent=20",
    "-XX:G1ReservePercent=20",
    "-XX:+ExplicitGCInvokesConcurrent",
    "-XX:+PerfDisableSharedMem",
};

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.string());
}

// Looks for a token that switches a collector on: "-XX:+UseZGC" counts, while "-XX:-UseG1GC" and
// "-XX:+UseStringDeduplication" do not. One match drops all the default flags, so a player who
// names G1 also goes without the G1 tuning above.
bool names_a_collector(const std::vector<std::string_view>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](std::string_view token) {
        return token.size() >= 8 && token.starts_with("-XX:+Use") && token.ends_with("GC");
    });
}

// Java splits a path list at its separator, so a path holding one would
// reach the game as two broken paths.
Result<std::string> path_list_entry(const std::filesystem::path& path, const Platform& platform) {
    std::string text = path_text(path);
    // With ":" as the separator, a folder such as "/games/a:b" is refused here, since Java has no
    // way to escape it in a class path.
    if (text.find(platform.classpath_separator) != std::string::npos)
        return new_error(ErrorCode::bad_data, text);
    return text;
}

Result<std::vector<std::string>> class_path(const std::filesystem::path& libraries,
                                            const minecraft::VersionJson& launched,
                                            const minecraft::VersionJson& vanilla,
                                            const std::filesystem::path& client_jar,
                                            const Platform& platform) {
    std::vector<std::string> entries;
    // One set serves both files, so a vanilla library whose key the loader's file already took is
    // skipped before its path is built or checked. A missing file for such a replaced library is
    // therefore no error.
    std::set<std::string> keys;
    for (const minecraft::VersionJson* file : {&launched, &vanilla}) {
        for (const minecraft::Library& library : file->libraries) {
            if (!minecraft::rules_allow(library.rules, platform))
                continue;
            // This has to follow the rules check: otherwise an entry meant for another system
            // would take the key and shut out the entry that applies here.
            if (!keys.insert(minecraft::library_key(library)).second)
                continue;
            std::optional<std::string> relative = minecraft::library_path(library);
            if (!relative)
                return new_error(ErrorCode::bad_data, library.name);
            auto path = join_relative(libraries, *relative);
            if (!path)
                return new_error(ErrorCode::bad_data, library.name);
            // With an error code the check does not throw: a path that cannot be examined counts
            // as no file and ends as "install_incomplete".
            std::error_code error;
            if (!std::filesystem::is_regular_file(*path, error))
                return new_error(ErrorCode::install_incomplete, library.name);
            entries.push_back(LKL_TRY(path_list_entry(*path, platform)));
        }
    }
    // Java searches the class path from the front, so a class found in a library wins over the
    // same class in the client jar.
    entries.push_back(LKL_TRY(path_list_entry(client_jar, platform)));
    return entries;
}

std::string joined(const std::vector<std::string>& entries, std::string_view separator) {
    std::string out;
    for (const std::string& entry : entries) {
        if (!out.empty())
            out.append(separator);
        out.append(entry);
    }
    return out;
}

// Both branches give the id without dashes, whichever way the account's id was written. The dashes
// are taken out of a copy; the identity stays as it was.
std::string auth_uuid(const LaunchIdentity& identity) {
    if (!identity.uuid)
        return offline_uuid(identity.name);
    std::string digits = *identity.uuid;
    std::erase(digits, '-');
    return digits;
}

}  // namespace

Result<LaunchCommand> build_launch_command(std::filesystem::path java,
                                           const std::filesystem::path& game_root,
                                           const minecraft::VersionJson& vanilla,
                                           const minecraft::VersionJson& launched,
                                           const std::filesystem::path& client_jar,
                                           const LaunchIdentity& identity,
                                           const LaunchOptions& options, const Platform& platform) {
    std::filesystem::path libraries = game_root / "libraries";
    // Checked on its own, even with no library to list, because version files can build path lists
    // of their own from "library_directory" and "classpath_separator". It also fails before any
    // folder is made.
    std::string libraries_text = LKL_TRY(path_list_entry(libraries, platform));
    // The id becomes a folder name below the game root.
    if (!minecraft::valid_version_name(launched.id))
        return new_error(ErrorCode::bad_data, "version id");
    std::filesystem::path natives =
        minecraft::version_dir(game_root, launched.id) / platform.natives_folder;
    LKL_TRY(lkl::create_directories(natives));

    std::vector<std::string> entries =
        LKL_TRY(class_path(libraries, launched, vanilla, client_jar, platform));

    // The game token is deliberately absent, so no version file argument can pull it onto the
    // command line. An empty value is still a known one: "${clientid}" becomes empty text instead
    // of staying as written.
    const Placeholders values{
        {"natives_directory", path_text(natives)},
        {"library_directory", libraries_text},
        {"classpath_separator", std::string(platform.classpath_separator)},
        {"classpath", joined(entries, platform.classpath_separator)},
        {"launcher_name", std::string(launcher_name)},
        {"launcher_version", std::string(launcher_version)},
        {"version_name", launched.id},
        {"version_type", "release"},
        {"game_directory", path_text(options.instance_dir)},
        {"assets_root", path_text(game_root / "assets")},
        {"assets_index_name", vanilla.asset_index ? vanilla.asset_index->id : std::string()},
        {"auth_player_name", identity.name},
        {"auth_uuid", auth_uuid(identity)},
        {"auth_access_token", "0"},
        {"auth_xuid", ""},
        {"clientid", ""},
        {"user_type", "legacy"},
        {"user_properties", "{}"},
    };

    std::vector<std::string> args;
    args.push_back("-Xmx" + std::to_string(options.memory_mb) + "M");
    // Java refuses to start with an initial heap above the maximum, hence the smaller of the two:
    // 4096 gives -Xmx4096M and -Xms1024M, 512 gives 512M for both.
    args.push_back("-Xms" + std::to_string(std::min<std::uint32_t>(options.memory_mb, 1024)) + "M");
    // The tokens are views into options.jvm_args and become strings of their own when inserted
    // into args. They follow the heap flags, so a player's own -Xmx overrides the launcher's, as
    // the JVM takes the last one.
    std::vector<std::string_view> tokens = split_unicode_whitespace(options.jvm_args);
    if (!names_a_collector(tokens))
        args.insert(args.end(), default_collector_flags.begin(), default_collector_flags.end());
    // The player's own options are taken as typed: a placeholder in them is
    // the player's text, not the launcher's.
    args.insert(args.end(), tokens.begin(), tokens.end());
    // No class path option is added by this function: the list built above reaches Java through an
    // argument that names "${classpath}". Everything meant for the JVM must be in place before the
    // main class, because Java passes whatever follows it to the game.
    expand_arguments(vanilla.arguments.jvm, values, args, platform);
    expand_arguments(launched.arguments.jvm, values, args, platform);
    if (launched.main_class)
        args.push_back(*launched.main_class);
    else if (vanilla.main_class)
        args.push_back(*vanilla.main_class);
    else
        return new_error(ErrorCode::bad_data, "no main class");
    expand_arguments(vanilla.arguments.game, values, args, platform);
    expand_arguments(launched.arguments.game, values, args, platform);

    return LaunchCommand{
        .program = std::move(java),
        .current_dir = options.instance_dir,
        .args = std::move(args),
    };
}

}  // namespace lkl::install
