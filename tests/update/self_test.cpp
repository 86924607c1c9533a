#include "update/self.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each name in the folder with what it is: a file's bytes, a link's target,
// or the kind of anything else, none of which is opened.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(item.path(), folder).string();
        if (item.is_symlink())
            found[name] = "link to " + fs::read_symlink(item.path()).string();
        else if (item.is_regular_file())
            found[name] = test::read_all(item.path());
        else if (item.is_fifo())
            found[name] = "<fifo>";
        else
            found[name] = "<folder>";
    }
    return found;
}

class CanSelfUpdate : public ::testing::Test {
  protected:
    CanSelfUpdate() {
        sandbox.env().unset("LKL_UPDATED");
        program = sandbox.write_file("app/zo-zazerede", "program");
        services.program_path = program;
    }

    // can_self_update in a child of its own, under `refusal`, which may take
    // at most 10 s: the program it gives, "none", or "no answer".
    std::string answer_in_child(const test::DiskRefusal& refusal = {}) {
        test::ForkedChild child(refusal, [&] {
            auto found = can_self_update(services);
            return found ? found->string() : std::string("none");
        });
        if (!child.wait_for(10s))
            return "no answer";
        return child.wait().output;
    }

    test::Sandbox sandbox;
    fs::path program;
    app::Services services;
};

TEST_F(CanSelfUpdate, GivesTheProgramFoundAtStartAndLeavesItsFolderAsItWas) {
    auto before = listing(program.parent_path());
    EXPECT_EQ(can_self_update(services), program);
    EXPECT_EQ(listing(program.parent_path()), before);
}

// The probe has no name of its own: whatever the player keeps beside the
// program, under the name an older probe used or any other, is neither
// waited on, nor emptied, nor removed, nor taken for a folder that refuses
// new files.
TEST_F(CanSelfUpdate, AnswersAtOnceWhateverStandsBesideTheProgram) {
    const fs::path old_probe = program.string() + ".probe";
    const fs::path elsewhere = sandbox.write_file("elsewhere.txt", "kept");
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        // Nobody ever opens its other end.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(old_probe.c_str(), 0600), 0); }},
        {"a file of the player's", [&] { sandbox.write_file(old_probe, "the player's notes"); }},
        {"a link to a file elsewhere", [&] { fs::create_symlink(elsewhere, old_probe); }},
        {"a dangling link", [&] { fs::create_symlink(sandbox.root() / "gone", old_probe); }},
        {"a folder", [&] { fs::create_directories(old_probe / "inside"); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.plant();
        auto before = listing(program.parent_path());
        EXPECT_EQ(answer_in_child(), program.string());
        EXPECT_EQ(listing(program.parent_path()), before);
        EXPECT_EQ(sandbox.read_file("elsewhere.txt"), "kept");
        fs::remove_all(old_probe);
    }
}

TEST_F(CanSelfUpdate, RefusesWhenTheFolderTakesNoNewFiles) {
    test::ReadOnlyFolder read_only(program.parent_path());
    EXPECT_EQ(answer_in_child({.honour_permissions = true}), "none");
    EXPECT_EQ(answer_in_child(), program.string());
}

TEST_F(CanSelfUpdate, RefusesAfterAnUpdateEvenWithAnEmptyValue) {
    sandbox.env().set("LKL_UPDATED", "");
    EXPECT_EQ(can_self_update(services), std::nullopt);
}

// The path found at start no longer names the program file.
TEST_F(CanSelfUpdate, RefusesAProgramThatIsNotFound) {
    const fs::path folder = program.parent_path();
    fs::create_directories(folder / "sub");
    fs::create_symlink(program, folder / "link");
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"none found at start", fs::path()},
        {"missing", folder / "missing"},
        {"relative", fs::relative(program, fs::current_path())},
        {"a folder", folder / "sub"},
        {"a link", folder / "link"},
    };
    for (const auto& row : cases) {
        services.program_path = row.path;
        EXPECT_EQ(can_self_update(services), std::nullopt) << row.name;
    }
}

TEST(InsideNixStore, ComparesWholeComponents) {
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"/nix/store/x", true},      {"/nix/store/abc-zo-zazerede/bin/zo-zazerede", true},
        {"/nix/store", true},        {"/nix/storex/y", false},
        {"/nix/stor/y", false},      {"/nix", false},
        {"/opt/nix/store/x", false}, {"nix/store/x", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(inside_nix_store(row.path), row.inside) << row.path;
}

}  // namespace
}  // namespace lkl::update
