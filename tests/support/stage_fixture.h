#pragma once

// A test of one installation stage against an InstallWorld: a sandbox, the
// download client, a recorded progress callback and the pass knobs the
// stages fetch through, paced by the world's clock that never moves.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/fetcher.h"
#include "download/options.h"
#include "download/progress.h"
#include "http/client.h"
#include "support/install_world.h"
#include "support/sandbox.h"

namespace lkl::test {

// Every report, in the order they were made.
class RecordedProgress {
  public:
    download::ProgressCallback callback() {
        return download::ProgressCallback([this](download::Progress progress) {
            std::lock_guard lock(mutex_);
            all_.push_back(std::move(progress));
        });
    }
    std::vector<download::Progress> all() const {
        std::lock_guard lock(mutex_);
        return all_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        all_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<download::Progress> all_;
};

inline std::shared_ptr<http::Client> stage_client() {
    auto client = http::make_client(http::with_user_agent(http::download_config()));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

class StageTest : public ::testing::Test {
  protected:
    StageTest() {
        fetch.options.clock = &world.clock();
        fetch.options.download.retry_pauses = {std::chrono::milliseconds(1),
                                               std::chrono::milliseconds(1)};
    }

    // Writes one of the world's finished files under the game root.
    void put_game_file(const std::string& relative) {
        sandbox.write_file(root / relative, world.game_files().at(relative));
    }

    // The paths a server was asked for, in order.
    static std::vector<std::string> paths(const LoopbackServer& server) {
        std::vector<std::string> asked;
        for (const auto& request : server.requests())
            asked.push_back(request.path);
        return asked;
    }

    Sandbox sandbox;
    std::filesystem::path java_log = sandbox.root() / "java.log";
    InstallWorld world{InstallWorldOptions{.java_log = java_log}};
    std::filesystem::path root = sandbox.data_dir() / "game";
    RecordedProgress reports;
    download::Fetcher fetch{stage_client(), reports.callback(), {}};
};

}  // namespace lkl::test
