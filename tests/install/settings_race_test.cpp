#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "core/atomic_file.h"
#include "core/json_write.h"
#include "play_world.h"
#include "support/loopback_server.h"

namespace lkl::install {
namespace {

using testing::PlayWorld;

constexpr int kSaveRounds = 600;
constexpr int kOtherRounds = 300;

// What the commands answered with, and what the reader found in the file.
struct Records {
    std::mutex mutex;
    std::set<std::string> in_force;  // the compact text of each record
    std::vector<std::string> faults;

    void answered(const app::Answer& answer, const std::string& command) {
        std::lock_guard lock(mutex);
        if (!answer.resolved) {
            faults.push_back(command + " failed: " + answer.json);
            return;
        }
        auto settings = json::parse<app::Settings>(answer.json);
        if (!settings.ok()) {
            faults.push_back(command + " answered " + answer.json);
            return;
        }
        in_force.insert(json::dump_compact(*settings));
    }

    void fault(std::string text) {
        std::lock_guard lock(mutex);
        faults.push_back(std::move(text));
    }
};

// save_settings, reset_settings, packs and play from several threads at once,
// through the dispatcher as the page calls them, while another thread reads
// settings.json over and over. Every read finds one whole record, and each
// record found was in force at some moment: one that a save or a reset
// answered with, or such a record whose stale pack the packs correction
// replaced by the first listed pack. The file never goes back to an older
// record of one saver (each saver waits for its answers, so its records come
// into force in order), and at the end it holds the settings in force.
//
// A reset puts the default backend address in force until the next save:
// requests to it go to a proxy on a closed loopback port and fail there, and
// play finds no session stored for it.
TEST(SettingsRace, SettingsJsonIsAlwaysOneWholeRecordThatWasInForce) {
    PlayWorld world;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::closed_port());
    world.sandbox.env().set("https_proxy", nowhere);
    world.sandbox.env().set("http_proxy", nowhere);
    world.sandbox.env().set("no_proxy", "127.0.0.1");
    const std::string unreachable =
        R"({"backend":false,"code":"network","message":"error sending request"})";
    world.settings.pack = "gone";
    world.backend.set_packs(R"([{"id":"alpha","name":"Alpha","version":"1","mods":0,"size":0},)"
                            R"({"id":"beta","name":"Beta","version":"1","mods":0,"size":0}])");
    world.backend.set_manifest("beta", testing::manifest_body);
    world.backend.set_manifest("gone", testing::manifest_body);
    // Play gets as far as the installation, which fails at once: the busy
    // flag, the settings copy and the backend requests all happen, no game.
    world.install = [](const job::JobContext&, const api::Manifest&, bool) {
        return Result<InstalledGame>(new_error(ErrorCode::install_incomplete, "stub"));
    };
    world.start();

    Records records;
    const std::string stale = "gone";
    const std::string first_listed = "alpha";
    records.answered(
        world.call("save_settings", R"({"settings":)" + json::dump_compact(world.settings) + "}"),
        "save_settings");

    std::atomic<int> writers_left{0};
    std::vector<std::thread> threads;
    auto writer = [&](auto body) {
        ++writers_left;
        threads.emplace_back([&, body] {
            body();
            --writers_left;
        });
    };
    for (int saver = 0; saver < 2; ++saver) {
        writer([&, saver] {
            const char* packs[] = {"alpha", "beta", "gone"};
            for (int round = 0; round < kSaveRounds; ++round) {
                app::Settings settings = world.settings;
                settings.memoryMb = 1024 + static_cast<std::uint32_t>(round % 8) * 512;
                settings.jvmArgs =
                    "-Dsaver=" + std::to_string(saver) + " -Dround=" + std::to_string(round);
                settings.hue = static_cast<std::uint16_t>(round % 360);
                settings.pack = packs[(round + saver) % 3];
                records.answered(world.call("save_settings",
                                            R"({"settings":)" + json::dump_compact(settings) + "}"),
                                 "save_settings");
            }
        });
    }
    writer([&] {
        for (int round = 0; round < kOtherRounds; ++round)
            records.answered(world.call("reset_settings"), "reset_settings");
    });
    writer([&] {
        for (int round = 0; round < kOtherRounds; ++round) {
            app::Answer answer = world.call("packs");
            bool listed =
                answer.resolved && answer.json.find(R"("selected":"gone")") == std::string::npos;
            if (!listed && answer.json != unreachable)
                records.fault("packs answered " + answer.json);
        }
    });
    for (int player = 0; player < 2; ++player) {
        writer([&] {
            const std::set<std::string> expected{
                R"({"backend":false,"code":"install_incomplete","message":"stub"})",
                R"({"backend":false,"code":"already_running","message":""})",
                R"({"backend":true,"code":"unauthorized","message":""})", unreachable};
            for (int round = 0; round < kOtherRounds; ++round) {
                app::Answer answer = world.call("play", R"({"repair":false})");
                if (answer.resolved || !expected.count(answer.json))
                    records.fault("play answered " + answer.json);
            }
        });
    }

    std::set<std::string> seen;
    // Per saver, the last round read and how often a read went back.
    int last_round[2] = {-1, -1};
    int went_back = 0;
    const std::filesystem::path file = app::settings_path(world.sandbox.data_dir());
    while (writers_left.load() > 0) {
        auto bytes = read_file(file);
        if (!bytes.ok()) {
            records.fault("read: " + display_error(bytes.error()));
            continue;
        }
        auto settings = app::read_settings(*bytes);
        if (!settings.ok()) {
            records.fault("a torn file: " + *bytes);
            continue;
        }
        seen.insert(json::dump_compact(*settings));
        int saver = -1, round = -1;
        if (std::sscanf(settings->jvmArgs.c_str(), "-Dsaver=%d -Dround=%d", &saver, &round) == 2 &&
            saver >= 0 && saver < 2) {
            if (round < last_round[saver])
                ++went_back;
            last_round[saver] = std::max(last_round[saver], round);
        }
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_TRUE(records.faults.empty())
        << records.faults.size() << " faults, the first: " << records.faults.front();
    int unknown = 0;
    for (const std::string& text : seen) {
        if (records.in_force.count(text))
            continue;
        // The packs correction puts the first listed pack in place of the
        // stale one and changes nothing else.
        app::Settings record = *json::parse<app::Settings>(text);
        if (record.pack == first_listed) {
            record.pack = stale;
            if (records.in_force.count(json::dump_compact(record)))
                continue;
        }
        if (++unknown == 1)
            ADD_FAILURE() << "never in force: " << text;
    }
    EXPECT_EQ(unknown, 0) << "of " << seen.size() << " records read";
    EXPECT_EQ(went_back, 0) << "reads that found an older record of a saver";
    EXPECT_EQ(world.sandbox.read_file(file), json::dump_pretty(world.state->settings_snapshot()));
    EXPECT_EQ(world.state->busy->now(), app::Busy::idle);
    EXPECT_TRUE(world.game_events().empty());
}

}  // namespace
}  // namespace lkl::install
