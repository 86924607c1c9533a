#include "core/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/atomic_file.h"
#include "support/sandbox.h"

namespace lkl {
namespace {

namespace fs = std::filesystem;

// What the player or a mod left at one of the launcher's names.
enum class Planted {
    nothing,
    own_file,
    link_to_file,
    dangling_link,
    link_to_folder,
    fifo,
    socket,
    second_name,
    folder
};

struct Row {
    const char* name;
    Planted planted;
    // What claim_own_name says: none = "io" EISDIR.
    std::optional<bool> claimed_own;
};

const Row rows[] = {
    {"nothing", Planted::nothing, false},
    {"the launcher's own file", Planted::own_file, true},
    {"a link to a file elsewhere", Planted::link_to_file, false},
    {"a dangling link", Planted::dangling_link, false},
    {"a link to a folder", Planted::link_to_folder, false},
    {"a FIFO", Planted::fifo, false},
    {"a socket", Planted::socket, false},
    {"a second name of a file elsewhere", Planted::second_name, false},
    {"a folder", Planted::folder, std::nullopt},
};

class OwnFileTest : public ::testing::Test {
  protected:
    OwnFileTest() { fs::create_directories(name.parent_path()); }

    void plant(Planted planted) {
        fs::remove_all(name);
        switch (planted) {
            case Planted::nothing:
                break;
            case Planted::own_file:
                sandbox.write_file(name, "earlier part");
                break;
            case Planted::link_to_file:
                fs::create_symlink(victim, name);
                break;
            case Planted::dangling_link:
                fs::create_symlink(sandbox.root() / "outside" / "nothing", name);
                break;
            case Planted::link_to_folder:
                fs::create_directory_symlink(victim.parent_path(), name);
                break;
            case Planted::fifo:
                ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
                break;
            case Planted::socket: {
                int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
                ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ::close(fd);
                break;
            }
            case Planted::second_name:
                fs::create_hard_link(victim, name);
                break;
            case Planted::folder:
                sandbox.write_file(name / "inside", "the player's");
                break;
        }
    }

    void expect_victim_whole() const {
        EXPECT_EQ(sandbox.read_file(victim), "the player's world");
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
    }

    // A second name of the victim is left as it was found.
    void expect_victim_whole_unless_named(Planted planted) const {
        EXPECT_EQ(sandbox.read_file(victim), "the player's world");
        EXPECT_EQ(fs::hard_link_count(victim), planted == Planted::second_name ? 2u : 1u);
    }

    test::Sandbox sandbox;
    fs::path victim = sandbox.write_file("outside/victim", "the player's world");
    fs::path name = sandbox.root() / "game" / "mods" / "a.jar.part";
};

TEST_F(OwnFileTest, ClaimingANameRemovesAllButTheLaunchersOwnFileOrAFolder) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plant(row.planted);
        auto claimed = claim_own_name(name);
        if (!row.claimed_own) {
            ASSERT_FALSE(claimed.ok());
            EXPECT_EQ(claimed.error(), error_from_io(EISDIR));
            EXPECT_EQ(sandbox.read_file(name / "inside"), "the player's");
            continue;
        }
        ASSERT_TRUE(claimed.ok()) << debug_error(claimed.error());
        EXPECT_EQ(claimed->has_value(), *row.claimed_own);
        EXPECT_EQ(fs::exists(fs::symlink_status(name)), *row.claimed_own);
        expect_victim_whole();
    }
}

TEST_F(OwnFileTest, OpensOnlyARegularFileOfItsOwnAndNeverWaits) {
    struct Open {
        const char* name;
        int flags;
        // What the file holds once opened over the launcher's own file;
        // none: the open gives ENOENT where nothing of the launcher's was.
        std::string kept_own;
        bool creates;
    };
    const Open opens[] = {
        {"created anew", O_WRONLY | O_CREAT | O_TRUNC, "", true},
        {"appended to", O_WRONLY | O_APPEND, "earlier part", false},
        {"read", O_RDONLY, "earlier part", false},
    };
    for (const Open& open : opens) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(open.name) + ", " + row.name);
            plant(row.planted);
            auto file = open_own_file(name, open.flags);
            if (!row.claimed_own) {
                ASSERT_FALSE(file.ok());
                EXPECT_EQ(file.error(), error_from_io(EISDIR));
                continue;
            }
            if (!*row.claimed_own && !open.creates) {
                ASSERT_FALSE(file.ok());
                EXPECT_EQ(file.error(), error_from_io(ENOENT));
                EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
                expect_victim_whole();
                continue;
            }
            ASSERT_TRUE(file.ok()) << debug_error(file.error());
            EXPECT_TRUE(S_ISREG(file->info.st_mode));
            EXPECT_TRUE(name_holds(name, identity_of(file->info)));
            EXPECT_EQ((::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK), 0);
            if ((open.flags & O_ACCMODE) != O_RDONLY) {
                ASSERT_EQ(::write(file->fd.get(), "+", 1), 1);
            }
            std::string expected = *row.claimed_own ? open.kept_own : "";
            if ((open.flags & O_ACCMODE) != O_RDONLY)
                expected += "+";
            EXPECT_EQ(sandbox.read_file(name), expected);
            expect_victim_whole();
        }
    }
}

// A record of the launcher's own is read only from a regular file of its
// own: whatever else stands at its name is gone and reads as no record, and
// nothing waits for the other end of a FIFO.
TEST_F(OwnFileTest, ReadsARecordOnlyFromItsOwnFileAndNeverWaits) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plant(row.planted);
        auto found = find_own_file_or_clear(name);
        auto read = read_own_file_or_clear(name);
        if (!row.claimed_own) {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), error_from_io(EISDIR));
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), error_from_io(EISDIR));
            continue;
        }
        ASSERT_TRUE(found.ok()) << debug_error(found.error());
        ASSERT_TRUE(read.ok()) << debug_error(read.error());
        EXPECT_EQ(found->has_value(), *row.claimed_own);
        EXPECT_EQ(*read,
                  *row.claimed_own ? std::optional<std::string>("earlier part") : std::nullopt);
        EXPECT_EQ(fs::exists(fs::symlink_status(name)), *row.claimed_own);
        expect_victim_whole();
    }
}

// Past the bound a record counts as unreadable: a file that says it is
// longer is not read at all, and one that does not say (a pipe, a file of
// /proc) is read no further than one byte past it.
TEST_F(OwnFileTest, AReadStopsAtItsBound) {
    sandbox.write_file(name, std::string(1000, 'r'));
    EXPECT_EQ(read_own_file_or_clear(name, 1000).value(), std::string(1000, 'r'));
    auto over = read_own_file_or_clear(name, 999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), error_from_io(EFBIG));

    // A sparse file of 1 GiB takes no room, and reading it whole would take
    // 1 GiB of memory.
    {
        UniqueFd sparse(::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_EQ(::ftruncate(sparse.get(), off_t{1} << 30), 0);
    }
    auto huge = read_own_file_or_clear(name);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), error_from_io(EFBIG));
    auto huge_other = read_file(name);
    ASSERT_FALSE(huge_other.ok());
    EXPECT_EQ(huge_other.error(), error_from_io(EFBIG));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd reader(ends[0]);
    {
        UniqueFd writer(ends[1]);
        ASSERT_EQ(::write(writer.get(), "0123456789", 10), 10);
    }
    auto piped = read_bounded(reader.get(), 9);
    ASSERT_FALSE(piped.ok());
    EXPECT_EQ(piped.error(), error_from_io(EFBIG));
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    auto listed = read_bounded(status.get(), own_record_limit);
    ASSERT_TRUE(listed.ok());
    EXPECT_NE(listed->find("\nPid:"), std::string::npos);
}

// A file that is not the launcher's alone opens through links, as the check
// pass judges it, but only as a regular file, and never waits on a FIFO.
TEST_F(OwnFileTest, OpensAnotherFileOnlyAsARegularFileAndNeverWaits) {
    struct Open {
        Planted planted;
        // None: it opens and reads as the file it names.
        std::optional<Error> error;
        std::string bytes;
    };
    const Open opens[] = {
        {Planted::own_file, std::nullopt, "earlier part"},
        {Planted::link_to_file, std::nullopt, "the player's world"},
        {Planted::second_name, std::nullopt, "the player's world"},
        {Planted::nothing, error_from_io(ENOENT), ""},
        {Planted::dangling_link, error_from_io(ENOENT), ""},
        {Planted::fifo, new_error(ErrorCode::io, "not a regular file"), ""},
        {Planted::socket, error_from_io(ENXIO), ""},
        {Planted::folder, error_from_io(EISDIR), ""},
        {Planted::link_to_folder, error_from_io(EISDIR), ""},
    };
    for (const Open& open : opens) {
        SCOPED_TRACE(static_cast<int>(open.planted));
        plant(open.planted);
        auto fd = open_regular_file(name);
        if (open.error) {
            ASSERT_FALSE(fd.ok());
            EXPECT_EQ(fd.error(), *open.error);
            continue;
        }
        ASSERT_TRUE(fd.ok()) << debug_error(fd.error());
        EXPECT_EQ((::fcntl(fd->get(), F_GETFL) & O_NONBLOCK), 0);
        EXPECT_EQ(read_bounded(fd->get(), 100).value(), open.bytes);
        expect_victim_whole_unless_named(open.planted);
    }
}

TEST_F(OwnFileTest, ANameHoldsOnlyTheFileItself) {
    sandbox.write_file(name, "own");
    auto own = open_own_file(name, O_RDONLY);
    ASSERT_TRUE(own.ok());
    FileIdentity identity = identity_of(own->info);
    EXPECT_TRUE(name_holds(name, identity));
    // The same file through a link is not the name holding it.
    fs::path link = sandbox.root() / "game" / "link";
    fs::create_symlink(name, link);
    EXPECT_FALSE(name_holds(link, identity));
    fs::rename(name, name.string() + ".moved");
    sandbox.write_file(name, "own");
    EXPECT_FALSE(name_holds(name, identity));
    EXPECT_FALSE(name_holds(sandbox.root() / "missing", identity));
}

}  // namespace
}  // namespace lkl
