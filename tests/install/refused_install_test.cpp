#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "install_process.h"
#include "support/forked_child.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;

// How the disk refuses one installation. Those that update the pack run
// after a complete installation of version 5 towards version 6, in which
// mods/alpha.jar changes; `limit` and `read_only` (a folder below the data
// folder) refuse that run alone.
struct Refusal {
    const char* name;
    bool pack_update = false;
    std::optional<std::uint64_t> limit{};
    std::string read_only{};
    // The new alpha.jar's size; 0 keeps it as it is and changes only the
    // version.
    std::size_t new_alpha = 0;

    friend void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
};

const Refusal refusals[] = {
    {.name = "a write limit under the runtime archive", .limit = 16 * 1024},
    {.name = "a read-only data folder", .read_only = "."},
    {.name = "a write limit under a changed mod",
     .pack_update = true,
     .limit = 32 * 1024,
     .new_alpha = 48 * 1024},
    {.name = "a read-only mods folder under a changed mod",
     .pack_update = true,
     .read_only = "game/instances/survival/mods",
     .new_alpha = 20 * 1024},
    {.name = "a read-only pack folder at the state write",
     .pack_update = true,
     .read_only = "game/instances/survival"},
};

class RefusedInstall : public testing::InstallProcess,
                       public ::testing::WithParamInterface<Refusal> {
  protected:
    // A Java that logs its runs would itself die of the write limit.
    RefusedInstall() : InstallProcess(false) {}
};

// The installation fails with "io", reports no success, and leaves every
// file it had as it was: the old mod, the old pack state, no runtime or
// loader counted as installed. The next one, on a disk that takes the
// writes, finishes.
TEST_P(RefusedInstall, FailsWithIoAndKeepsWhatWasThere) {
    const Refusal& refusal = GetParam();
    std::string manifest;
    std::string version = "5";
    std::string old_state;
    const fs::path alpha = instance() / "mods/alpha.jar";
    const std::string old_alpha = world.pack_files().at("mods/alpha.jar");
    if (refusal.pack_update) {
        test::ChildEnd first = run();
        ASSERT_TRUE(first.exited_with(0)) << first.output;
        old_state = state_on_disk();
        std::string bytes = old_alpha;
        if (refusal.new_alpha)
            bytes = std::string(refusal.new_alpha, 'a');
        manifest = next_version_with("mods/alpha.jar", bytes);
        version = "6";
    }

    {
        std::optional<test::ReadOnlyFolder> read_only;
        if (!refusal.read_only.empty())
            read_only.emplace(data / refusal.read_only);
        test::ChildEnd refused =
            run(test::DiskRefusal{.file_size_limit = refusal.limit,
                                  .honour_permissions = !refusal.read_only.empty()},
                manifest);
        EXPECT_TRUE(refused.exited_with(1)) << refused.output;
        EXPECT_TRUE(testing::reports(refused, "io: ")) << refused.output;
        EXPECT_EQ(refused.output.find("installed"), std::string::npos) << refused.output;
    }
    expect_nothing_torn({old_state});
    EXPECT_EQ(state_on_disk(), old_state);
    if (refusal.pack_update) {
        EXPECT_EQ(sandbox.read_file(alpha), old_alpha);
        // Only the pack's files and its state: no temporary file is left,
        // though a part file may wait to be resumed.
        for (const auto& entry : fs::recursive_directory_iterator(instance())) {
            if (!entry.is_regular_file() || entry.path().extension() == ".part")
                continue;
            std::string relative = entry.path().lexically_relative(instance()).string();
            EXPECT_TRUE(relative == sync::state_file_name || world.pack_files().contains(relative))
                << relative << " was left behind";
        }
    } else {
        EXPECT_FALSE(fs::exists(runtime_java()));
        EXPECT_FALSE(fs::exists(loader_marker()));
    }

    test::ChildEnd again = run({}, manifest);
    ASSERT_TRUE(again.exited_with(0)) << again.output;
    expect_installed(version);
}

INSTANTIATE_TEST_SUITE_P(EachWay, RefusedInstall, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return testing::test_name(info.param.name); });

}  // namespace
}  // namespace lkl::install
