// The player's records (settings.json, session.json) where a player keeps
// them, through the launcher's own start: behind a link into a dotfiles
// folder, with a second name from a backup, or with something that is no
// record at their names. The start reads them, or passes them by without
// waiting, and removes nothing; a save replaces the record where it lives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_window.h"
#include "support/eventually.h"
#include "support/planted.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string main_shown = "!document.querySelector('#main').hidden";
const std::string which_view =
    "[...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id).join()";

// What stands at a name, looked at without following a link or waiting on
// a FIFO: a link's text, a file's count of names. The page may save the
// settings as it starts (it corrects a pack no longer offered): a file's
// bytes are looked at apart.
std::string what_stands(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return "link to " + fs::read_symlink(path).string();
    if (S_ISREG(info.st_mode))
        return "a file of " + std::to_string(info.st_nlink) + " names";
    return regular_file_bytes(path);
}

std::vector<std::string> what_stands(const std::vector<fs::path>& paths) {
    std::vector<std::string> seen;
    for (const fs::path& path : paths)
        seen.push_back(path.string() + ": " + what_stands(path));
    return seen;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

unsigned names_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_nlink : 0;
}

class RecordsTest : public PageInWindowTest {
  protected:
    fs::path data(const std::string& name) const { return sandbox.data_dir() / name; }
    fs::path dotfiles(const std::string& name) const { return sandbox.root() / "dotfiles" / name; }
    fs::path backup(const std::string& name) const { return sandbox.root() / "backup" / name; }

    // Signs Steve in through the page's bridge: the session saved.
    std::string sign_in(DriverSession& session) {
        std::string account = session.invoke("login", {{"login", "Steve"}, {"password", "secret"}});
        EXPECT_EQ(nlohmann::json::parse(account, nullptr, false).value("name", ""), "Steve")
            << account << read_all(log("backend"));
        return account;
    }

    // The settings in force with memoryMb changed, saved as the page saves them.
    void save_memory(DriverSession& session, int memory_mb) {
        auto started = nlohmann::json::parse(session.invoke("startup"), nullptr, false);
        ASSERT_TRUE(started.contains("settings")) << started.dump();
        nlohmann::json settings = started["settings"];
        settings["memoryMb"] = memory_mb;
        auto stored = nlohmann::json::parse(
            session.invoke("save_settings", {{"settings", settings}}), nullptr, false);
        ASSERT_TRUE(stored.is_object()) << stored.dump();
        EXPECT_EQ(stored["memoryMb"], memory_mb);
    }

    // The launcher the session started, once that session is over, has ended
    // and let the data directory go, so that the next start is a start.
    void wait_until_ended(pid_t program) {
        EXPECT_TRUE(eventually(
            [&] {
                std::string stat = read_all("/proc/" + std::to_string(program) + "/stat");
                auto close = stat.rfind(')');
                return stat.empty() || (close != std::string::npos && stat.size() > close + 2 &&
                                        stat[close + 2] == 'Z');
            },
            60s))
            << "the launcher " << program << " still runs";
    }

    // The memoryMb the settings file at `file` holds, 0 when it holds none.
    static int memory_in(const fs::path& file) {
        auto settings = nlohmann::json::parse(regular_file_bytes(file), nullptr, false);
        return settings.is_object() ? settings.value("memoryMb", 0) : 0;
    }
};

// Both records, each both ways (behind a relative or an absolute link into a
// dotfiles folder, and with a second name in a backup), through three starts
// of the program: the first signs in with plain files, the next two find the
// records moved and start signed in from them (the backend's address is in
// the settings), then save both.
TEST_F(RecordsTest, BehindALinkOrWithASecondNameSurviveTheStartAndASave) {
    start_backend("demo");
    fs::create_directories(dotfiles(""));
    fs::create_directories(backup(""));
    std::optional<DriverSession> session;
    auto start = [&](const std::string& name) {
        session.emplace(log(name));
        return session->ready();
    };
    auto end = [&] {
        const pid_t program = session->program_pid();
        session.reset();
        wait_until_ended(program);
    };

    ASSERT_TRUE(start("driver-plain")) << read_all(log("driver-plain"));
    sign_in(*session);
    end();

    // The settings behind a relative link, the session with a second name.
    fs::rename(data("settings.json"), dotfiles("settings.json"));
    fs::create_symlink("../dotfiles/settings.json", data("settings.json"));
    fs::create_hard_link(data("session.json"), backup("session.json"));
    const std::vector<fs::path> first_names = {data("settings.json"), dotfiles("settings.json"),
                                               data("session.json"), backup("session.json")};
    const std::vector<std::string> first_layout = what_stands(first_names);
    const std::string first_session = regular_file_bytes(data("session.json"));
    ASSERT_TRUE(start("driver-first")) << read_all(log("driver-first"));
    EXPECT_EQ(session->wait_for(main_shown, which_view, 60), "ok") << "not signed in at start";
    EXPECT_EQ(what_stands(first_names), first_layout) << "the start changed a record";
    EXPECT_EQ(regular_file_bytes(data("session.json")), first_session);
    save_memory(*session, 6144);
    EXPECT_EQ(what_stands(data("settings.json")), "link to ../dotfiles/settings.json");
    EXPECT_EQ(memory_in(dotfiles("settings.json")), 6144);
    sign_in(*session);
    EXPECT_NE(regular_file_bytes(data("session.json")), first_session);
    EXPECT_EQ(names_of(data("session.json")), 1u);
    EXPECT_EQ(mode_of(data("session.json")), 0600u);
    EXPECT_EQ(regular_file_bytes(backup("session.json")), first_session) << "the backup";
    end();

    // The settings with a second name, the session behind an absolute link.
    fs::remove(data("settings.json"));
    fs::rename(dotfiles("settings.json"), data("settings.json"));
    fs::create_hard_link(data("settings.json"), backup("settings.json"));
    fs::rename(data("session.json"), dotfiles("session.json"));
    fs::create_symlink(dotfiles("session.json"), data("session.json"));
    const std::vector<fs::path> second_names = {data("settings.json"), backup("settings.json"),
                                                data("session.json"), dotfiles("session.json")};
    const std::vector<std::string> second_layout = what_stands(second_names);
    const std::string second_session = regular_file_bytes(dotfiles("session.json"));
    ASSERT_TRUE(start("driver-second")) << read_all(log("driver-second"));
    EXPECT_EQ(session->wait_for(main_shown, which_view, 60), "ok") << "not signed in at start";
    EXPECT_EQ(what_stands(second_names), second_layout) << "the start changed a record";
    EXPECT_EQ(regular_file_bytes(dotfiles("session.json")), second_session);
    save_memory(*session, 8192);
    EXPECT_EQ(memory_in(data("settings.json")), 8192);
    EXPECT_EQ(memory_in(backup("settings.json")), 6144) << "the backup";
    sign_in(*session);
    EXPECT_EQ(what_stands(data("session.json")), "link to " + dotfiles("session.json").string());
    EXPECT_NE(regular_file_bytes(dotfiles("session.json")), second_session);
    EXPECT_EQ(mode_of(dotfiles("session.json")), 0600u);
    // Signing out removes the name alone.
    const std::string signed_in = regular_file_bytes(dotfiles("session.json"));
    EXPECT_EQ(session->invoke("logout"), "null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(data("session.json"))));
    EXPECT_EQ(regular_file_bytes(dotfiles("session.json")), signed_in);
    end();
}

// A FIFO waits for its other end when opened as a file is: at the records'
// names, or at the end of a link there, it holds neither the start nor the
// window up, and stays, as does a link to nothing.
TEST_F(ProgramTest, AFifoOrADanglingLinkAtARecordHoldsNothingUpAndStays) {
    const fs::path settings = sandbox.data_dir() / "settings.json";
    const fs::path session = sandbox.data_dir() / "session.json";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(sandbox.data_dir());
    fs::create_directories(elsewhere);
    struct Start {
        const char* name;
        std::function<void()> plant;
    };
    const Start starts[] = {
        {"a FIFO at the settings, a link to a FIFO at the session",
         [&] {
             ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
             ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0644), 0);
             fs::create_symlink(elsewhere / "fifo", session);
         }},
        {"a link to a FIFO at the settings, a dangling link at the session",
         [&] {
             ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0644), 0);
             fs::create_symlink("../elsewhere/fifo", settings);
             fs::create_symlink(elsewhere / "nothing", session);
         }},
    };
    const std::vector<fs::path> names = {settings, session, elsewhere / "fifo"};
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        for (const fs::path& name : names)
            fs::remove(name);
        start.plant();
        const std::vector<std::string> planted = what_stands(names);
        ForkedChild program({LKL_PROGRAM}, {}, log("program"));
        ASSERT_TRUE(program.started());
        std::optional<int> status;
        std::string ids = wait_for_windows(program, status);
        EXPECT_TRUE(status == 0 && !ids.empty()) << read_all(log("program"));
        EXPECT_FALSE(program.wait_for(0s)) << read_all(log("program"));
        program.stop();
        EXPECT_EQ(what_stands(names), planted);
    }
}

}  // namespace
}  // namespace lkl::test
