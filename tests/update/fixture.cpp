/*
 * Builds the installed launcher that the update tests work on and lets them look at what a command
 * did to it. The constructor ties the sandboxed program, the fake backend's address and the HTTP
 * clients into one state, which the dispatcher hands to the registered commands. A test then
 * offers files, calls a command by name and reads the results from the shell's events, the
 * backend's requests or the folder itself.
 */
#include "fixture.h"

#include <unistd.h>

#include "download/digest.h"
#include "http/client.h"
#include "http/config.h"
#include "support/command_call.h"
#include "support/forked_child.h"
#include "update/commands.h"

namespace lkl::update::testing {

std::string sha256_of(std::string_view bytes) {
    download::StreamDigest digest(download::ExpectedDigest::Kind::sha256);
    digest.update(bytes);
    return digest.finish_hex();
}

std::string run_program(const fs::path& program) {
    // A program that cannot be executed ends the child with 127, as a shell
    // reports it, rather than with the text of the failure.
    test::ChildEnd end = test::run_in_child({}, [&] {
        test::execute(program, {});
        ::_exit(127);
        // Never reached; it only gives the lambda the string result a child's body needs.
        return std::string();
    });
    // A program that succeeds without printing also yields "", so callers can only tell runs apart
    // by output.
    return end.exited_with(0) ? end.output : std::string();
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Names are relative to the folder, as in "sub/lib.so", and the map sorts them, so two
        // snapshots compare equal whatever order the directory is read in.
        std::string name = fs::relative(item.path(), folder).string();
        contents[name] = item.is_directory() ? "<folder>" : test::read_all(item.path());
    }
    return contents;
}

UpdateWorld::UpdateWorld() {
    fs::create_directories(folder());
    fs::copy_file(tiny_v1, program());
    // copy_file brings along the mode of the built file; replacing it makes the program 0755
    // however the build left it.
    fs::permissions(program(), fs::perms(0755), fs::perm_options::replace);

    app::Settings settings = app::default_settings();
    settings.backendUrl = backend.base_url();
    auto api_client = http::make_client(http::with_user_agent(http::api_config()));
    auto download_client = http::make_client(http::with_user_agent(http::download_config()));
    // EXPECT rather than ASSERT, which returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(api_client.ok() && download_client.ok());
    app::AppState::Contents parts;
    parts.data_dir = sandbox.data_dir();
    parts.api_client = api_client.release_value();
    parts.download_client = download_client.release_value();
    parts.settings = std::move(settings);
    parts.services.program_path = program();
    parts.services.write_settings = settings_writes.writer();
    state = std::make_shared<app::AppState>(std::move(parts));
    register_update_commands(dispatcher);
    dispatcher.set_state(state);
}

nlohmann::ordered_json UpdateWorld::entry(const OfferedFile& file) {
    nlohmann::ordered_json out;
    out["path"] = file.path;
    out["size"] = file.bytes.size();
    out["sha256"] = sha256_of(file.bytes);
    // For the path "zo-zazerede" and no url this gives "/v1/files/launcher/zo-zazerede", without a
    // host.
    out["url"] = file.url.empty() ? "/v1/files/launcher/" + file.path : file.url;
    return out;
}

void UpdateWorld::offer(const std::string& version, const std::vector<OfferedFile>& files) {
    nlohmann::ordered_json update;
    update["version"] = version;
    update["files"] = nlohmann::ordered_json::array();
    for (const auto& file : files) {
        auto listed = entry(file);
        // Served at the very url that was listed, default or not. This has to come before the
        // entry is moved into the update below.
        backend.set_file(listed["url"], file.bytes);
        update["files"].push_back(std::move(listed));
    }
    backend.set_update("linux-x86_64", update.dump());
}

app::Answer UpdateWorld::call(const std::string& name) {
    return test::call_command(dispatcher, name);
}

std::vector<nlohmann::json> UpdateWorld::progress_events() const {
    std::vector<nlohmann::json> payloads;
    for (const auto& event : shell.events()) {
        // An event of another name fails the test, but its payload is still parsed and returned.
        EXPECT_EQ(event.name, "progress");
        payloads.push_back(nlohmann::json::parse(event.payload));
    }
    return payloads;
}

std::vector<std::string> UpdateWorld::file_requests() const {
    std::vector<std::string> paths;
    // Leaves out the update check itself, which goes to /v1/launcher/. A file asked for twice is
    // listed twice, so repeated downloads can be counted.
    for (const auto& request : backend.requests())
        if (request.path.starts_with("/v1/files/"))
            paths.push_back(request.path);
    return paths;
}

}  // namespace lkl::update::testing
