/*
 * Starts the installer as a child process against a fake world of servers and afterwards compares
 * the data folder with what that world published. start() hands the child a manifest file and the
 * world's addresses; run() also waits for its end. next_version_with() moves the server,
 * `published` and `pack_files` forward together, so a check made after it expects the new pack
 * version. The checks read the folder as it is at that moment, so they belong after the child has
 * ended.
 */
#include "install_process.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "download/target_state.h"
#include "support/digests.h"
#include "support/fake_java.h"

namespace lkl::install::testing {

namespace fs = std::filesystem;

// A prefix in the middle of a line does not count: "io: " is found at the start of the output or
// straight after a newline, but not inside "audio: ".
bool reports(const test::ChildEnd& end, const std::string& prefix) {
    return end.output.starts_with(prefix) || end.output.find("\n" + prefix) != std::string::npos;
}

// The cast is needed because std::isalnum is undefined for a negative char. "cut body-2" becomes
// "cut_body_2"; names that differ only in punctuation come out equal.
std::string test_name(const char* name) {
    std::string out;
    for (const char* c = name; *c; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

// Members are initialised in the order the header declares them, not as written here. `world`
// takes `java_log` and `installer_gate`, and both need `sandbox`, so those declarations must stay
// ahead of it.
InstallProcess::InstallProcess(bool log_java)
    : java_log(log_java ? sandbox.root() / "java.log" : fs::path()),
      world(test::InstallWorldOptions{.java_log = java_log, .installer_gate = installer_gate}),
      pack_files(world.pack_files()) {
    // No Java of the machine answers: the runtime comes from the world.
    fs::create_directories(sandbox.root() / "bin");
    sandbox.env().set("PATH", (sandbox.root() / "bin").string());
    // Open unless a test closes it.
    sandbox.write_file(installer_gate, "");
}

std::unique_ptr<test::ForkedChild> InstallProcess::start(const test::DiskRefusal& refusal,
                                                         const std::string& manifest) {
    // The counter gives each start a manifest of its own, manifest-0.json, then manifest-1.json,
    // so a second start does not overwrite the file an earlier child was given.
    fs::path file = sandbox.write_file("manifest-" + std::to_string(manifests_++) + ".json",
                                       manifest.empty() ? world.manifest_json() : manifest);
    Endpoints endpoints = world.endpoints();
    std::vector<std::string> args{data.string(),
                                  std::string(test::InstallWorld::pack),
                                  file.string(),
                                  world.backend_url(),
                                  endpoints.minecraft_meta,
                                  endpoints.java_runtime_api,
                                  endpoints.neoforge_maven};
    return std::make_unique<test::ForkedChild>(
        refusal, [args] { return test::execute(LKL_INSTALL_GAME, args); });
}

test::ChildEnd InstallProcess::run(const test::DiskRefusal& refusal, const std::string& manifest) {
    return start(refusal, manifest)->wait();
}

std::vector<Download> InstallProcess::downloads() const {
    std::vector<Download> all = world.downloads();
    // A file published twice is expected with its newest bytes only.
    for (const Download& later : published) {
        auto same = std::find_if(all.begin(), all.end(),
                                 [&](const Download& d) { return d.file == later.file; });
        if (same != all.end())
            *same = later;
        else
            all.push_back(later);
    }
    return all;
}

std::string InstallProcess::next_version_with(const std::string& path, const std::string& bytes) {
    const std::string url = "/v1/files/" + std::string(test::InstallWorld::pack) + "/" + path;
    world.backend().set_file(url, bytes);
    published.push_back(Download{&world.backend().server(), url,
                                 instance().lexically_relative(data).string() + "/" + path, bytes});
    pack_files[path] = bytes;
    auto manifest = nlohmann::json::parse(world.manifest_json());
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [name, content] : pack_files)
        files.push_back(
            {{"path", name},
             {"size", content.size()},
             {"sha256", test::sha256_hex(content)},
             {"url", "/v1/files/" + std::string(test::InstallWorld::pack) + "/" + name}});
    manifest["files"] = files;
    // `published` has already grown by this call: the first call gives 6 + 1 - 1 = "6", the second
    // "7". A path published again counts too.
    manifest["version"] = std::to_string(6 + published.size() - 1);
    return manifest.dump();
}

void InstallProcess::serve_honestly(const Download& download) {
    download.server->route("GET", download.path,
                           test::Reply{.body = download.bytes, .range = test::RangeMode::honour});
}

std::size_t InstallProcess::stored(const Download& download) const {
    const fs::path target = data / download.file;
    // The archive is removed once unpacked, so a runtime in place stands for the whole archive;
    // otherwise a finished download would count as 0 bytes.
    if (download.file.starts_with("runtime/") && fs::exists(runtime_java()))
        return download.bytes.size();
    if (fs::exists(target) && sandbox.read_file(target) == download.bytes)
        return download.bytes.size();
    const fs::path part = download::part_path(target);
    if (!fs::exists(part))
        return 0;
    std::string held = sandbox.read_file(part);
    // substr() stops at the end of the bytes, so a part longer than the file fails too: 12 held
    // bytes against a file of 10 compare unequal.
    EXPECT_EQ(held, download.bytes.substr(0, held.size())) << part << " holds other bytes";
    return held.size();
}

std::size_t InstallProcess::sent(const Download& download) {
    auto counts = download.server->body_bytes_sent();
    auto it = counts.find(download.path);
    return it == counts.end() ? 0 : it->second;
}

void InstallProcess::expect_nothing_torn(const std::vector<std::string>& states) const {
    // Unlike downloads(), this keeps older versions of a file as well, since a child killed during
    // an update may rightly leave the old bytes in place.
    std::vector<Download> every = world.downloads();
    every.insert(every.end(), published.begin(), published.end());
    for (const Download& download : every) {
        const fs::path target = data / download.file;
        if (!fs::exists(target))
            continue;
        bool known = false;
        for (const Download& version : every)
            known = known ||
                    (version.file == download.file && sandbox.read_file(target) == version.bytes);
        EXPECT_TRUE(known) << target << " holds bytes that no version of it has";
    }
    // Two levels above the program is the runtime's home. Once that folder exists its java must be
    // complete; asking for the program alone would miss a home without one.
    if (fs::exists(runtime_java().parent_path().parent_path())) {
        EXPECT_EQ(sandbox.read_file(runtime_java()), world.java().script()) << "a half runtime";
    }
    if (fs::exists(loader_marker())) {
        for (const auto& [relative, bytes] : world.java().installer_files)
            EXPECT_EQ(sandbox.read_file(data / "game" / relative), bytes) << "a half loader";
    }
    std::string state = state_on_disk();
    EXPECT_NE(std::find(states.begin(), states.end(), state), states.end())
        << "the pack state is torn: " << state;
}

// Files are compared by digest, so a mismatch prints two digests instead of the contents. The pack
// state is compared with `pack_files` as it stands now, so `version` must fit those files.
void InstallProcess::expect_installed(const std::string& version) const {
    for (const Download& download : downloads()) {
        SCOPED_TRACE(download.file);
        if (download.file.starts_with("runtime/"))
            EXPECT_FALSE(fs::exists(data / download.file)) << "the archive is gone once unpacked";
        else
            EXPECT_EQ(test::sha256_hex(sandbox.read_file(data / download.file)),
                      test::sha256_hex(download.bytes));
    }
    EXPECT_EQ(sandbox.read_file(runtime_java()), world.java().script());
    EXPECT_TRUE(fs::exists(loader_marker()));
    for (const auto& [relative, bytes] : world.java().installer_files)
        EXPECT_EQ(sandbox.read_file(data / "game" / relative), bytes);
    EXPECT_EQ(state_on_disk(), state_text(version));
}

std::string InstallProcess::state_text(const std::string& version) const {
    sync::State state{.neoforge = "", .manifest_version = version, .files = {}};
    // The map yields the paths in sorted order and the states are compared as text, so the
    // installer has to list them in that order too.
    for (const auto& [path, bytes] : pack_files)
        state.files.push_back(path);
    return json::dump_pretty(state);
}

std::string InstallProcess::state_on_disk() const {
    return sandbox.read_file(instance() / sync::state_file_name);
}

std::size_t InstallProcess::installer_runs() const {
    std::size_t count = 0;
    // Runs with no arguments or another first argument are skipped. The count means something only
    // with `log_java`; without it `java_log` is an empty path.
    for (const auto& run : test::read_fake_java_log(java_log))
        count += !run.args.empty() && run.args[0] == "-jar" ? 1 : 0;
    return count;
}

fs::path InstallProcess::runtime_java() const {
    return data / "runtime" / "java-21" / "bin" / "java";
}

fs::path InstallProcess::loader_marker() const {
    return data / "game/versions" / std::string(test::InstallWorld::loader_id) / ".installed";
}

fs::path InstallProcess::instance() const {
    return data / "game/instances" / std::string(test::InstallWorld::pack);
}

}  // namespace lkl::install::testing
