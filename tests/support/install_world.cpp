/*
 * Publishes made-up game, loader, Java and pack files on local servers, and keeps a record of them
 * to compare an install with. Each builder makes the bytes first and takes digests and sizes from
 * them, so a document that names a file is built after that file. downloads_ lists what is fetched
 * and from which server, game_files_ holds contents by their path in the game folder, and totals_
 * adds up sizes. The constructor's order matters: build_runtime packs java_'s script into the
 * archive, so the options and build_neoforge must have filled java_ by then.
 */
#include "support/install_world.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/archive_maker.h"
#include "support/digests.h"
#include "support/files.h"

namespace lkl::test {

namespace {

using Json = nlohmann::ordered_json;

// Bytes that differ from file to file, so that no two files pass for each
// other's digest.
std::string file_bytes(std::string_view name, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    // std::hash is only sure to give the same value within one run, so no digest of these bytes
    // may be written down as a constant.
    std::size_t seed = std::hash<std::string_view>{}(name);
    while (bytes.size() < size) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte is taken because the low bits of such a generator repeat soon: the lowest
        // byte alone comes round after 256 steps.
        bytes += static_cast<char>(seed >> 56);
    }
    return bytes;
}

// A file as the outside services publish it: answered whole or from a range.
void serve(LoopbackServer& server, const std::string& path, std::string body) {
    Reply reply;
    reply.body = std::move(body);
    reply.range = RangeMode::honour;
    server.route("GET", path, reply);
}

// `url` may be empty, as for the jar that the installer makes; digest and size still describe the
// bytes.
Json artifact(const std::string& path, const std::string& url, const std::string& bytes) {
    Json entry = Json::object();
    entry["sha1"] = sha1_hex(bytes);
    entry["size"] = bytes.size();
    entry["url"] = url;
    entry["path"] = path;
    return entry;
}

Json os_rule(std::string_view os) {
    // The braces nest into one object in a list: for "linux",
    // [{"action":"allow","os":{"name":"linux"}}].
    return Json::array({{{"action", "allow"}, {"os", {{"name", os}}}}});
}

std::string read_and_remove(const std::filesystem::path& path) {
    std::string bytes = read_all(path);
    std::filesystem::remove(path);
    return bytes;
}

}  // namespace

void InstallWorld::publish(LoopbackServer& server, const std::string& path, std::string bytes,
                           const std::string& file) {
    // With an empty `file` the bytes are served but not listed. The list takes its copy before the
    // move below, and keeps the server's address, so the entry is good only while this world stays
    // where it is.
    if (!file.empty())
        downloads_.push_back(Download{&server, path, file, bytes});
    serve(server, path, std::move(bytes));
}

InstallWorld::InstallWorld(InstallWorldOptions options)
    : options_(std::move(options)),
      mojang_(options_.mojang_port),
      adoptium_(options_.adoptium_port),
      neoforge_(options_.neoforge_port),
      backend_(options_.backend_port) {
    java_ = FakeJava::answering(java_major, options_.java_log);
    java_.installer_gate = options_.installer_gate;
    java_.game = options_.java_game;
    build_mojang();
    build_neoforge();
    build_runtime();
    build_pack();
}

Endpoints InstallWorld::endpoints() const {
    Endpoints endpoints;
    // One server plays three services, so their paths must stay apart: /mc and /v1 for the version
    // files and the client, a folder of two hex digits for asset objects, and com/ or org/ for
    // libraries.
    endpoints.minecraft_meta = mojang_.base_url();
    endpoints.minecraft_resources = mojang_.base_url();
    endpoints.minecraft_libraries = mojang_.base_url();
    endpoints.java_runtime_api = adoptium_.base_url();
    endpoints.neoforge_maven = neoforge_.base_url();
    return endpoints;
}

std::size_t InstallWorld::request_count() const {
    return mojang_.request_count() + adoptium_.request_count() + neoforge_.request_count() +
           backend_.requests().size();
}

void InstallWorld::clear_logs() {
    mojang_.clear_log();
    adoptium_.clear_log();
    neoforge_.clear_log();
    backend_.clear_log();
}

// A small version file in the shape of 1.21.1: both argument forms, libraries
// for Linux and for Windows only, one library that names neither a download
// nor a digest (fetched from the library server and checked against the
// digest published beside it), and an asset index in which two names share
// one object.
void InstallWorld::build_mojang() {
    const std::string version(minecraft_version);
    Json libraries = Json::array();
    auto add_library = [&](const std::string& name, const std::string& path, std::size_t size,
                           std::optional<std::string_view> only_on) {
        std::string bytes = file_bytes(path, size);
        Json library = Json::object();
        library["downloads"] = {{"artifact", artifact(path, mojang_.url("/" + path), bytes)}};
        library["name"] = name;
        if (only_on) {
            library["rules"] = os_rule(*only_on);
        }
        libraries.push_back(library);
        // A library for another system appears in the version file alone. It is not served,
        // recorded or counted, so an install that wrongly asks for it finds no file.
        if (!only_on || *only_on == "linux") {
            publish(mojang_, "/" + path, bytes, "game/libraries/" + path);
            game_files_["libraries/" + path] = bytes;
            totals_.libraries += bytes.size();
        }
    };
    add_library("com.mojang:logging:1.2.7", "com/mojang/logging/1.2.7/logging-1.2.7.jar", 15 * 1024,
                std::nullopt);
    add_library("org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", 40 * 1024,
                std::nullopt);
    add_library("org.lwjgl:lwjgl:3.3.3:natives-linux",
                "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", 20 * 1024, "linux");
    add_library("org.lwjgl:lwjgl:3.3.3:natives-windows",
                "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", 20 * 1024, "windows");
    {
        const std::string path = "org/example/plain/1.0/plain-1.0.jar";
        std::string bytes = file_bytes(path, 3000);
        libraries.push_back({{"name", "org.example:plain:1.0"}});
        publish(mojang_, "/" + path, bytes, "game/libraries/" + path);
        // back() is the entry publish has just added, so no other download may be added in
        // between. The mark tells that the version file gives no size for this library.
        downloads_.back().size_published = false;
        // This digest ends with a newline, while the installer's has none, so a reader has to take
        // both.
        serve(mojang_, "/" + path + ".sha1", sha1_hex(bytes) + "\n");
        game_files_["libraries/" + path] = bytes;
    }

    // Objects: two names share the first one, so it is fetched once.
    std::map<std::string, std::string> objects = {
        {"minecraft/sounds/ambient/cave/cave1.ogg", file_bytes("cave", 9000)},
        {"minecraft/sounds/ambient/cave/cave2.ogg", file_bytes("cave", 9000)},
        {"minecraft/lang/ru_ru.json", file_bytes("ru_ru", 5000)},
        {"icons/icon_16x16.png", file_bytes("icon", 700)},
    };
    Json index_objects = Json::object();
    for (const auto& [name, bytes] : objects) {
        std::string hash = sha1_hex(bytes);
        index_objects[name] = {{"hash", hash}, {"size", bytes.size()}};
        // An object whose digest begins with "ab" lies in the folder ab under its full digest.
        std::string relative = "assets/objects/" + hash.substr(0, 2) + "/" + hash;
        // game_files_ also tells which objects have been seen. The second cave name finds its
        // object there and is not published or counted again, so the assets come to 9000 + 5000 +
        // 700 = 14700 bytes.
        if (!game_files_.contains(relative)) {
            totals_.assets += bytes.size();
            publish(mojang_, "/" + hash.substr(0, 2) + "/" + hash, bytes, "game/" + relative);
        }
        game_files_[relative] = bytes;
    }
    // The index is turned into text once, and that text is both hashed and served; another dump
    // with other spacing would not match the digest.
    std::string index = Json({{"objects", index_objects}}).dump();
    std::string index_path = "/v1/packages/" + sha1_hex(index) + "/17.json";
    // The name 17.json is written out here, while the version file takes its id from
    // asset_index_id, so the two must be changed together.
    publish(mojang_, index_path, index, "game/assets/indexes/17.json");
    game_files_["assets/indexes/17.json"] = index;

    std::string client = file_bytes("client", 64 * 1024);
    std::string client_path = "/v1/objects/" + sha1_hex(client) + "/client.jar";
    publish(mojang_, client_path, client, "game/versions/" + version + "/" + version + ".jar");
    game_files_["versions/" + version + "/" + version + ".jar"] = client;
    // The loader's version has a jar with the client's bytes. It is recorded as a game file only,
    // since no download supplies it under this name.
    game_files_["versions/" + std::string(loader_id) + "/" + std::string(loader_id) + ".jar"] =
        client;
    // The client counts among the libraries: 15 + 40 + 20 KiB of jars and these 64 KiB make 139
    // KiB. The plain library's 3000 bytes stay out, as the version file does not give them.
    totals_.libraries += client.size();

    Json file = Json::object();
    // Plain strings and objects with rules stand in the same list. The demo option asks for a
    // feature and the first two JVM entries for other systems, so a launch on Linux without that
    // feature uses none of the three.
    file["arguments"] = {
        {"game",
         Json::array({"--username", "${auth_player_name}", "--version", "${version_name}",
                      "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                      "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                      "--accessToken", "${auth_access_token}",
                      Json({{"rules", Json::array({{{"action", "allow"},
                                                    {"features", {{"is_demo_user", true}}}}})},
                            {"value", "--demo"}})})},
        {"jvm", Json::array({Json({{"rules", os_rule("osx")}, {"value", "-XstartOnFirstThread"}}),
                             Json({{"rules", os_rule("windows")},
                                   {"value",
                                    "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance"
                                    "_javaw.exe_minecraft.exe.heapdump"}}),
                             "-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})}};
    // totalSize counts by name, so the shared object counts twice: 2 * 9000 + 5000 + 700 = 23700.
    // It is written by hand and must follow any change to the objects above.
    file["assetIndex"] = {{"id", asset_index_id},
                          {"sha1", sha1_hex(index)},
                          {"size", index.size()},
                          {"totalSize", 23700},
                          {"url", mojang_.url(index_path)}};
    file["assets"] = asset_index_id;
    // Nothing is published at the address of client_mappings, so an install has to leave that
    // entry alone.
    file["downloads"] = {
        {"client",
         {{"sha1", sha1_hex(client)}, {"size", client.size()}, {"url", mojang_.url(client_path)}}},
        {"client_mappings", {{"sha1", "0"}, {"size", 1}, {"url", mojang_.url("/unused")}}}};
    file["id"] = version;
    file["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", java_major}};
    file["libraries"] = libraries;
    file["mainClass"] = "net.minecraft.client.main.Main";
    file["type"] = "release";
    // Made only now because it holds the digests of the index and the client; the manifest below
    // in turn holds the digest of this text.
    std::string version_file = file.dump(2);
    std::string version_path = "/v1/packages/" + sha1_hex(version_file) + "/" + version + ".json";
    publish(mojang_, version_path, version_file,
            "game/versions/" + version + "/" + version + ".json");
    game_files_["versions/" + version + "/" + version + ".json"] = version_file;

    Json manifest = Json::object();
    manifest["latest"] = {{"release", "1.21.4"}, {"snapshot", "25w02a"}};
    // The version used here stands second and is not the latest, so it has to be found by its id.
    // The first entry leads to an address where nothing is published.
    manifest["versions"] = Json::array({{{"id", "1.21.4"},
                                         {"type", "release"},
                                         {"url", mojang_.url("/v1/packages/0/1.21.4.json")},
                                         {"sha1", std::string(40, '0')}},
                                        {{"id", version},
                                         {"type", "release"},
                                         {"url", mojang_.url(version_path)},
                                         {"time", "2024-08-08T12:24:45+00:00"},
                                         {"sha1", sha1_hex(version_file)},
                                         {"complianceLevel", 1}}});
    // Served without being recorded, so the manifest is neither in downloads_ nor among the game
    // files.
    serve(mojang_, "/mc/game/version_manifest_v2.json", manifest.dump());
}

// The installer, its published digest, and the loader's version file that
// the installer writes: one library from the repository and one that the
// installer makes itself (its url is empty).
void InstallWorld::build_neoforge() {
    const std::string version(neoforge_version);
    const std::string base = "/releases/net/neoforged/neoforge/" + version;
    std::string installer = file_bytes("installer", 30 * 1024);
    // The installer belongs in the cache folder, not the game folder, and so gets no entry in
    // game_files_.
    publish(neoforge_, base + "/neoforge-" + version + "-installer.jar", installer,
            "cache/neoforge-" + version + "-installer.jar");
    serve(neoforge_, base + "/neoforge-" + version + "-installer.jar.sha256",
          sha256_hex(installer));
    // The installer's 30 KiB are left out of the totals; what is published beside it is a digest,
    // not a size.
    totals_.loader_installer = 0;

    const std::string loader_path = "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar";
    std::string loader_jar = file_bytes(loader_path, 25 * 1024);
    publish(neoforge_, "/releases/" + loader_path, loader_jar, "game/libraries/" + loader_path);
    game_files_["libraries/" + loader_path] = loader_jar;
    // Only the jar from the repository counts, 25600 bytes; the other library is made on the spot
    // and never downloaded.
    totals_.loader_libraries = loader_jar.size();

    const std::string made_path =
        "net/neoforged/neoforge/" + version + "/neoforge-" + version + "-client.jar";
    // Written by the installer's script, which passes text only.
    std::string made;
    // Whole lines are added until the length reaches 4000: 109 lines of 37 bytes, 4033 in all.
    while (made.size() < 4000)
        made += "client classes made by the installer\n";
    game_files_["libraries/" + made_path] = made;

    Json file = Json::object();
    file["id"] = loader_id;
    file["time"] = "2024-08-18T14:51:09.464930466";
    file["type"] = "release";
    file["mainClass"] = "cpw.mods.bootstraplauncher.BootstrapLauncher";
    // Ties this file to the one from build_mojang, whose libraries and arguments therefore need
    // not be repeated here.
    file["inheritsFrom"] = minecraft_version;
    file["arguments"] = {
        {"game", Json::array({"--fml.neoForgeVersion", version, "--fml.mcVersion",
                              minecraft_version, "--launchTarget", "forgeclient"})},
        {"jvm", Json::array({"-Djava.net.preferIPv6Addresses=system",
                             "-DlibraryDirectory=${library_directory}"})}};
    // The second entry has a real digest and size despite its empty url, so the jar can be checked
    // once the installer has written it.
    file["libraries"] = Json::array(
        {{{"name", "net.neoforged.fancymodloader:loader:4.0.24"},
          {"downloads",
           {{"artifact",
             artifact(loader_path, neoforge_.url("/releases/" + loader_path), loader_jar)}}}},
         {{"name", "net.neoforged:neoforge:" + version + ":client"},
          {"downloads", {{"artifact", artifact(made_path, "", made)}}}}});
    std::string loader_file = file.dump(2);
    std::string relative =
        "versions/" + std::string(loader_id) + "/" + std::string(loader_id) + ".json";
    // This file and the two below are expected in the game folder though no server offers them.
    game_files_[relative] = loader_file;
    game_files_["versions/" + std::string(loader_id) + "/.installed"] = "";
    game_files_["launcher_profiles.json"] = R"({"profiles":{}})";

    java_.installer_lines = {
        "JVM info: Eclipse Adoptium - 21.0.5 - 21.0.5+11-LTS",
        "Considering minecraft client jar",
        "Extracting: /data/client.lzma",
        "Successfully installed client into launcher.",
    };
    // The installer is given the very strings that went into game_files_, so what it writes can be
    // compared byte for byte.
    java_.installer_files = {{relative, loader_file}, {"libraries/" + made_path, made}};
}

// The Java runtime API's answer and the archive it names, whose bin/java is
// the world's FakeJava.
void InstallWorld::build_runtime() {
    // mkstemp writes the final name over the X's, so this must be an array of its own and not a
    // pointer to a literal.
    char scratch[] = "/tmp/install-world-XXXXXX";
    int fd = ::mkstemp(scratch);
    if (fd < 0)
        throw std::runtime_error("cannot make a scratch file for the runtime archive");
    ::close(fd);
    const std::string top = "jdk-21.0.5+11-jre/";
    // Everything lies under one top folder, so the program is at bin/java only after that folder
    // is stripped or entered. It gets mode 0755 because it has to run once unpacked.
    make_archive(scratch, ArchiveFormat::tar_gz,
                 {ArchiveEntry::directory(top), ArchiveEntry::directory(top + "bin/"),
                  ArchiveEntry::file(top + "bin/java", java_.script(), 0755),
                  ArchiveEntry::file(top + "release", "JAVA_VERSION=\"21.0.5\"\n"),
                  ArchiveEntry::file(top + "lib/modules", file_bytes("modules", 50 * 1024))});
    // From here the archive lives in memory only, and no scratch file is left behind when the
    // builder returns.
    std::string archive = read_and_remove(scratch);
    // The file name joins the build number with an underscore and the folder inside with a plus,
    // so the folder cannot be told from the file name by cutting its ending.
    const std::string name = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
    const std::string path = "/v1/binary/latest/21/ga/linux/x64/jre/hotspot/normal/eclipse/" + name;
    // Listed by hand instead of through publish, because the reply below may carry stalls that
    // publish has no way to set.
    downloads_.push_back(Download{&adoptium_, path, "runtime/" + name, archive});
    Reply download;
    download.body = archive;
    download.range = RangeMode::honour;
    if (options_.java_stall.count() > 0) {
        // A first short stop makes the bytes after it a report of their own,
        // so the long one shows the bar under way, not at its start.
        Stall hold{archive.size() / 2, options_.java_stall};
        // The condition turns true once the java_hold file exists. It captures its own copy of the
        // path and so does not depend on this world's options.
        if (!options_.java_hold.empty())
            hold.released = [path = options_.java_hold] { return std::filesystem::exists(path); };
        // The places are byte offsets: an archive of 40000 bytes has its stops at 10000 and 20000.
        download.stalls = {Stall{archive.size() / 4, std::chrono::milliseconds(200)}, hold};
    }
    adoptium_.route("GET", path, download);
    // The size of the packed archive, as it is downloaded, not of the files in it.
    totals_.java = archive.size();

    Json package = Json::object();
    package["checksum"] = sha256_hex(archive);
    package["link"] = adoptium_.url(path);
    package["name"] = name;
    package["size"] = archive.size();
    Json answer = Json::array(
        {{{"binary",
           {{"architecture", "x64"}, {"image_type", "jre"}, {"os", "linux"}, {"package", package}}},
          {"release_name", "jdk-21.0.5+11"}}});
    Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = answer.dump();
    // The 21 is written out in this path and in the archive's, so a new java_major needs both
    // changed.
    adoptium_.route("GET", "/v3/assets/latest/21/hotspot", reply);
}

// The pack "survival": its entry in the pack list, its manifest and files,
// options.txt among them.
void InstallWorld::build_pack() {
    const std::string id(pack);
    pack_files_ = {
        {"mods/alpha.jar", file_bytes("alpha", 12 * 1024)},
        {"mods/beta.jar", file_bytes("beta", 8 * 1024)},
        {"config/alpha.toml", "enabled = true\n"},
        {"options.txt", "lang:ru_ru\n"},
    };
    Json files = Json::array();
    std::uint64_t mods = 0;
    for (const auto& [path, bytes] : pack_files_) {
        // The pack manifest gives this path without a host, unlike the full addresses the other
        // services hand out.
        std::string url = "/v1/files/" + id + "/" + path;
        backend_.set_file(url, bytes);
        // set_file has already made the file available, so only the record is added here.
        downloads_.push_back(
            Download{&backend_.server(), url, "game/instances/" + id + "/" + path, bytes});
        files.push_back(
            {{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}, {"url", url}});
        // Despite its name this sum takes in every file of the pack: 12288 + 8192 + 15 + 11 =
        // 20506 bytes. The count on the next line takes only paths under mods/, which makes 2.
        totals_.mods += bytes.size();
        mods += path.starts_with("mods/") ? 1 : 0;
    }
    // One object serves both the manifest and the pack list, so the two cannot name different
    // versions.
    Json game = {
        {"minecraft", minecraft_version}, {"neoforge", neoforge_version}, {"java", java_major}};
    // Kept as the exact text that is served, so that it can be compared or hashed later without
    // another dump.
    manifest_json_ = Json({{"game", game}, {"version", pack_version}, {"files", files}}).dump();
    backend_.set_manifest(id, manifest_json_);
    // The size comes from totals_.mods, so the list can be made only after the loop over the
    // files.
    backend_.set_packs(Json::array({{{"id", id},
                                     {"name", "Выживание"},
                                     {"description", "Выживание с модами"},
                                     {"game", game},
                                     {"version", pack_version},
                                     {"mods", mods},
                                     {"size", totals_.mods},
                                     {"icon", nullptr}}})
                           .dump());
}

}  // namespace lkl::test
