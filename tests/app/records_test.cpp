// The player's records (settings.json, session.json) where the player keeps
// them: behind links into a dotfiles folder, with a second name from a
// backup, or with something that is no record at their names. The start
// reads them without removing anything, and a save replaces the record where
// it lives.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/build_app_state.h"
#include "core/json_write.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/planted.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;

const std::string kBackend = "https://larkspire.example.net";

// Where the player keeps a record.
enum class Kept {
    dotfiles_link,   // an absolute link into a dotfiles folder (stow, home-manager)
    chain_of_links,  // relative links, one to the next, ending in the dotfiles folder
    second_name,     // a second name in a backup (cp -al, a deduplicating tool)
    dangling_link,   // a link into the dotfiles folder, which no longer holds the file
    fifo,
    link_to_fifo,
    socket,
    link_to_folder,
};

struct Row {
    const char* name;
    Kept kept;
    // Whether the start reads the record's bytes; otherwise it starts with
    // no record, having waited for nothing.
    bool read;
    // Whether a save goes through; otherwise it fails with "io" and leaves
    // what stands there.
    bool saved;
};

const Row rows[] = {
    {"behind a link into a dotfiles folder", Kept::dotfiles_link, true, true},
    {"behind a chain of relative links", Kept::chain_of_links, true, true},
    {"with a second name in a backup", Kept::second_name, true, true},
    {"behind a dangling link", Kept::dangling_link, false, true},
    {"a FIFO", Kept::fifo, false, false},
    {"a link to a FIFO", Kept::link_to_fifo, false, false},
    {"a socket", Kept::socket, false, false},
    {"a link to a folder", Kept::link_to_folder, false, false},
};

// One record planted as a row keeps it.
struct Planted {
    fs::path name;                 // the record's name in the data folder
    std::vector<fs::path> others;  // every other name the layout holds
    // Where a save lands: the link's end, or the name itself.
    fs::path saved_at;
    // The FIFO a start might wait at, for run_bounded.
    fs::path fifo;
};

void make_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

Planted plant(test::Sandbox& sandbox, Kept kept, const std::string& file,
              const std::string& bytes) {
    const fs::path root = sandbox.root();
    const fs::path dotfiles = root / "dotfiles" / file;
    const fs::path elsewhere = root / "elsewhere" / file;
    fs::create_directories(dotfiles.parent_path());
    fs::create_directories(elsewhere.parent_path());
    Planted planted{sandbox.data_dir() / file, {}, sandbox.data_dir() / file, root / "none"};
    switch (kept) {
        case Kept::dotfiles_link:
            sandbox.write_file(dotfiles, bytes);
            fs::create_symlink(dotfiles, planted.name);
            planted.others = {dotfiles};
            planted.saved_at = dotfiles;
            break;
        case Kept::chain_of_links:
            sandbox.write_file(dotfiles, bytes);
            fs::create_directories(root / "links");
            fs::create_symlink("../dotfiles/" + file, root / "links" / file);
            fs::create_symlink("../links/" + file, planted.name);
            planted.others = {root / "links" / file, dotfiles};
            planted.saved_at = dotfiles;
            break;
        case Kept::second_name:
            sandbox.write_file(planted.name, bytes);
            fs::create_directories(root / "backup");
            fs::create_hard_link(planted.name, root / "backup" / file);
            planted.others = {root / "backup" / file};
            break;
        case Kept::dangling_link:
            fs::create_symlink(dotfiles, planted.name);
            planted.others = {dotfiles};
            planted.saved_at = dotfiles;
            break;
        case Kept::fifo:
            EXPECT_EQ(::mkfifo(planted.name.c_str(), 0644), 0);
            planted.fifo = planted.name;
            break;
        case Kept::link_to_fifo:
            EXPECT_EQ(::mkfifo(elsewhere.c_str(), 0644), 0);
            fs::create_symlink("../elsewhere/" + file, planted.name);
            planted.others = {elsewhere};
            planted.fifo = elsewhere;
            break;
        case Kept::socket:
            make_socket(planted.name);
            break;
        case Kept::link_to_folder:
            sandbox.write_file(elsewhere / "inside", "the player's");
            fs::create_symlink(elsewhere, planted.name);
            planted.others = {elsewhere};
            break;
    }
    return planted;
}

std::string regular_file_tail(unsigned mode, nlink_t names) {
    std::ostringstream tail;
    tail << " (mode " << std::oct << mode << std::dec << ", names " << names << ")";
    return tail.str();
}

// What stands at a name, looked at without following a link or waiting on
// a FIFO: a link's text, a file's bytes, mode and count of names.
std::string what_stands(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return "link to " + fs::read_symlink(path).string();
    std::string seen = test::regular_file_bytes(path);
    if (S_ISREG(info.st_mode))
        seen += regular_file_tail(info.st_mode & 07777, info.st_nlink);
    return seen;
}

std::vector<std::string> what_stands(const std::vector<fs::path>& paths) {
    std::vector<std::string> seen;
    for (const fs::path& path : paths)
        seen.push_back(path.string() + ": " + what_stands(path));
    return seen;
}

std::vector<fs::path> every_name(const Planted& planted) {
    std::vector<fs::path> names{planted.name};
    names.insert(names.end(), planted.others.begin(), planted.others.end());
    return names;
}

// The temporaries that saves leave in a folder.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test::names_in(folder))
        if (name.find(".tmp.") != std::string::npos)
            found.push_back(name);
    return found;
}

// One record at a time is planted; the other is a plain file, so a start
// that read it shows it read the rest.
struct Record {
    const char* file;
    // The record's bytes as stored before the start, and as a save stores it.
    std::string stored;
    std::string saved;
    unsigned mode;
    // Whether the state started from the stored bytes.
    std::function<bool(const AppState&)> read_from_stored;
    std::function<Result<void>(AppState&)> save;
};

TEST(PlayersRecords, AreReadWhereTheyLiveLeftInPlaceAndSavedWhereTheyLive) {
    const test::FakeClock clock;
    Settings stored_settings = normalize_settings(default_settings());
    stored_settings.memoryMb = 6144;
    Settings saved_settings = stored_settings;
    saved_settings.memoryMb = 8192;
    const Session stored_session{"tok", clock.unix_seconds() + 60, "ann", kBackend};
    const Session saved_session{"new", clock.unix_seconds() + 120, "ann", kBackend};
    const Record records[] = {
        {"settings.json", json::dump_pretty(stored_settings), json::dump_pretty(saved_settings),
         0644, [&](const AppState& state) { return state.settings_snapshot() == stored_settings; },
         [&](AppState& state) -> Result<void> {
             LKL_TRY(apply_settings(state, saved_settings));
             return {};
         }},
        {"session.json", json::dump_compact(stored_session), json::dump_compact(saved_session),
         0600, [&](const AppState& state) { return state.stored_session() == stored_session; },
         [&](AppState& state) { return save_session(saved_session, state.data_dir); }},
    };
    for (const Record& record : records) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(record.file) + " " + row.name);
            test::Sandbox sandbox;
            for (const Record& other : records)
                if (&other != &record)
                    sandbox.write_file(sandbox.data_dir() / other.file, other.stored);
            Planted planted = plant(sandbox, row.kept, record.file, record.stored);
            // What a save a kill cut short left where the save was made.
            const fs::path left = planted.saved_at.string() + ".tmp.Ab12Cd";
            if (row.saved)
                sandbox.write_file(left, record.stored);
            const std::vector<std::string> before = what_stands(every_name(planted));

            Services services;
            services.clock = &clock;
            std::shared_ptr<AppState> state;
            test::BoundedRun start = test::run_bounded(
                [&] {
                    auto built = build_app_state(services);
                    if (built.ok())
                        state = built.release_value();
                },
                planted.fifo);
            EXPECT_TRUE(start.within_limit) << "the start waited on the FIFO";
            ASSERT_TRUE(state);
            EXPECT_EQ(record.read_from_stored(*state), row.read);
            EXPECT_EQ(what_stands(every_name(planted)), before) << "the start changed a name";
            EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << "the killed save's temporary";

            auto saved = record.save(*state);
            if (!row.saved) {
                ASSERT_FALSE(saved.ok());
                EXPECT_TRUE(saved.error().is(ErrorCode::io)) << debug_error(saved.error());
                EXPECT_EQ(what_stands(every_name(planted)), before) << "the refused save";
            } else {
                ASSERT_TRUE(saved.ok()) << debug_error(saved.error());
                // Every link as it was, the record saved where they end;
                // a second name keeps the old bytes, now its file's only name.
                const std::vector<fs::path> names = every_name(planted);
                std::vector<std::string> expected = before;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const fs::path& name = names[i];
                    if (name == planted.saved_at)
                        expected[i] =
                            name.string() + ": " + record.saved + regular_file_tail(record.mode, 1);
                    else if (row.kept == Kept::second_name)
                        expected[i] = name.string() + ": " + what_stands(name);
                }
                EXPECT_EQ(what_stands(names), expected) << "the save";
                if (row.kept == Kept::second_name) {
                    EXPECT_EQ(test::regular_file_bytes(planted.others.front()), record.stored);
                }
                EXPECT_EQ(temporaries_in(planted.saved_at.parent_path()),
                          std::vector<std::string>{});
            }

            if (record.file == std::string("session.json")) {
                // Signing out removes the name alone.
                const std::vector<std::string> kept = what_stands(planted.others);
                clear_session(*state);
                EXPECT_FALSE(fs::exists(fs::symlink_status(planted.name)));
                EXPECT_EQ(what_stands(planted.others), kept) << "signing out";
            }
        }
    }
}

}  // namespace
}  // namespace lkl::app
