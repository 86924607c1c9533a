#include "update/self.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace lkl::update {
namespace {

namespace fs = std::filesystem;

class CanSelfUpdate : public ::testing::Test {
  protected:
    CanSelfUpdate() {
        sandbox.env().unset("LKL_UPDATED");
        program = sandbox.write_file("app/zo-zazerede", "program");
        services.program_path = program;
    }

    fs::path probe() const { return program.string() + ".probe"; }

    test::Sandbox sandbox;
    fs::path program;
    app::Services services;
};

TEST_F(CanSelfUpdate, GivesTheCanonicalPathAndLeavesNoProbe) {
    EXPECT_EQ(can_self_update(services), fs::canonical(program));
    EXPECT_FALSE(fs::exists(probe()));
}

TEST_F(CanSelfUpdate, FollowsALinkToTheRealProgramAndProbesBesideIt) {
    fs::create_directories(sandbox.root() / "bin");
    fs::path link = sandbox.root() / "bin" / "launcher";
    fs::create_symlink(program, link);
    services.program_path = link;
    EXPECT_EQ(can_self_update(services), fs::canonical(program));
    EXPECT_FALSE(fs::exists(link.string() + ".probe"));
}

TEST_F(CanSelfUpdate, RefusesAfterAnUpdateEvenWithAnEmptyValue) {
    sandbox.env().set("LKL_UPDATED", "");
    EXPECT_EQ(can_self_update(services), std::nullopt);
}

TEST_F(CanSelfUpdate, RefusesWhenTheProbeCannotBeCreated) {
    // Opening a folder for writing fails for every user, root included.
    fs::create_directories(probe() / "inside");
    EXPECT_EQ(can_self_update(services), std::nullopt);
    EXPECT_TRUE(fs::is_directory(probe() / "inside"));
}

TEST_F(CanSelfUpdate, RefusesThroughALinkAtTheProbeNameWithoutTouchingItsTarget) {
    fs::path elsewhere = sandbox.write_file("elsewhere.txt", "kept");
    fs::create_symlink(elsewhere, probe());
    EXPECT_EQ(can_self_update(services), std::nullopt);
    EXPECT_EQ(sandbox.read_file("elsewhere.txt"), "kept");
}

TEST_F(CanSelfUpdate, TruncatesAndRemovesAStaleProbe) {
    sandbox.write_file(probe(), "left by an earlier run");
    EXPECT_EQ(can_self_update(services), fs::canonical(program));
    EXPECT_FALSE(fs::exists(probe()));
}

TEST_F(CanSelfUpdate, RefusesAProgramThatCannotBeFound) {
    services.program_path = sandbox.root() / "app" / "missing";
    EXPECT_EQ(can_self_update(services), std::nullopt);
    services.program_path.clear();
    EXPECT_EQ(can_self_update(services), std::nullopt);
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
