#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "job/context.h"
#include "support/archive_maker.h"
#include "support/digests.h"
#include "support/fake_java.h"
#include "support/fake_shell.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::install::testing {

using namespace std::chrono_literals;

using test::sha256_hex;

inline std::string progress(std::string_view stage, std::uint64_t done = 0,
                            std::uint64_t total = 0) {
    return R"({"stage":")" + std::string(stage) + R"(","done":)" + std::to_string(done) +
           R"(,"total":)" + std::to_string(total) + R"(,"detail":""})";
}

// A sandbox whose PATH holds no Java, a loopback server standing in for the
// Java runtime API, and an installation context pointed at both, reporting
// through play's callback to a fake shell. Every fake Java logs to one file,
// so a test sees exactly which programs were probed.
class InstallTest : public ::testing::Test {
  protected:
    static constexpr std::string_view archive_path = "/dl/OpenJDK21U-jre_x64_linux.tar.gz";
    static constexpr std::string_view api_path = "/v3/assets/latest/21/hotspot";

    InstallTest() {
        sandbox.env().set("PATH", (sandbox.root() / "bin").string());
        std::filesystem::create_directories(sandbox.root() / "bin");
        // A test that reaches the pack files asks the loopback server for them.
        context.backend.base = server.base_url();
    }

    // A fake Java of that major at a path under the sandbox root.
    std::filesystem::path java_at(const std::filesystem::path& relative, std::uint32_t major) {
        return test::FakeJava::answering(major, log).write(sandbox.root() / relative);
    }

    // The programs probed so far, in order.
    std::vector<std::string> probes() const {
        std::vector<std::string> programs;
        for (const auto& run : test::read_fake_java_log(log))
            programs.push_back(run.program);
        return programs;
    }

    std::vector<std::string> events() const {
        std::vector<std::string> payloads;
        for (const auto& event : shell.events()) {
            EXPECT_EQ(event.name, "progress");
            payloads.push_back(event.payload);
        }
        return payloads;
    }

    std::filesystem::path runtime_java() const {
        return sandbox.data_dir() / "runtime" / "java-21" / "bin" / "java";
    }

    // A runtime archive holding `java` (a script) as its bin/java.
    std::string runtime_archive(const std::string& java_script) {
        auto file = sandbox.root() / "archive.tar.gz";
        test::make_archive(
            file, test::ArchiveFormat::tar_gz,
            {test::ArchiveEntry::directory("jdk-21.0.5+11-jre/"),
             test::ArchiveEntry::file("jdk-21.0.5+11-jre/bin/java", java_script, 0755),
             test::ArchiveEntry::file("jdk-21.0.5+11-jre/lib/modules", std::string(300000, 'm'))});
        std::string bytes = sandbox.read_file("archive.tar.gz");
        std::filesystem::remove(file);
        return bytes;
    }

    // The runtime API's answer for one package.
    static std::string answer_for(const std::string& name, const std::string& link,
                                  const std::string& checksum, std::uint64_t size) {
        nlohmann::json package = {
            {"name", name}, {"link", link}, {"checksum", checksum}, {"size", size}};
        return nlohmann::json::array({{{"binary", {{"package", package}}}}}).dump();
    }

    // The API answering with the archive, which the server then serves.
    void serve_runtime(const std::string& archive) {
        test::Reply api;
        api.body = answer_for("OpenJDK21U-jre_x64_linux.tar.gz", server.url(archive_path),
                              sha256_hex(archive), archive.size());
        server.route("GET", std::string(api_path), api);
        test::Reply file;
        file.body = archive;
        file.range = test::RangeMode::honour;
        server.route("GET", std::string(archive_path), file);
    }

    test::Sandbox sandbox;
    test::LoopbackServer server;
    test::FakeShell shell;
    std::filesystem::path log = sandbox.root() / "java.log";
    job::JobContext context{
        .data_directory = sandbox.data_dir(),
        .game_root = sandbox.data_dir() / "game",
        .instance_directory = sandbox.data_dir() / "game",
        .endpoints = Endpoints{.java_runtime_api = server.base_url()},
        .fetch = fetcher(job::emit_progress(shell)),
    };

  private:
    // The download client, with failures retried at once.
    static download::Fetcher fetcher(download::ProgressCallback progress) {
        auto made = http::make_client(http::with_user_agent(http::download_config()));
        EXPECT_TRUE(made.ok());
        download::PassOptions options;
        options.download.retry_pauses = {1ms, 1ms};
        return download::Fetcher(made.release_value(), std::move(progress), std::move(options));
    }
};

}  // namespace lkl::install::testing
