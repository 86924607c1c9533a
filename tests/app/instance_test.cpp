#include "app/instance.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/fd.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/planted.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Claimed = std::variant<DataDirClaim, HeldElsewhere>;

// What a claim came to, as a word for the test's messages.
std::string outcome(const Result<Claimed>& claimed) {
    if (!claimed.ok())
        return debug_error(claimed.error());
    if (std::holds_alternative<DataDirClaim>(*claimed))
        return "claimed";
    return std::get<HeldElsewhere>(*claimed) == HeldElsewhere::brought_forward ? "brought forward"
                                                                               : "unreachable";
}

// A claim that answers every later launcher by counting it.
std::shared_ptr<std::atomic<int>> serve_counting(Result<Claimed> claimed) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(outcome(claimed), "claimed");
    if (claimed.ok() && std::holds_alternative<DataDirClaim>(*claimed)) {
        auto served = std::get<DataDirClaim>(std::move(*claimed)).serve([asked] { ++*asked; });
        EXPECT_TRUE(served.ok());
    }
    return asked;
}

TEST(DataDirClaim, ASecondLauncherOnTheSameDirectoryAsksTheFirstAndOthersRunBeside) {
    test::Sandbox sandbox;
    // Made by the claim: nothing has written to the data directory yet.
    fs::remove_all(sandbox.data_dir());
    auto first_asked = serve_counting(claim_data_dir(sandbox.data_dir()));
    EXPECT_EQ(fs::status(sandbox.data_dir()).permissions(), fs::perms::owner_all);

    EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir())), "brought forward");
    EXPECT_EQ(*first_asked, 1);
    // The same folder under another spelling is the same data directory.
    EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir() / "." / "")), "brought forward");
    EXPECT_EQ(*first_asked, 2);

    auto other_asked = serve_counting(claim_data_dir(sandbox.root() / "other"));
    EXPECT_EQ(outcome(claim_data_dir(sandbox.root() / "other")), "brought forward");
    EXPECT_EQ(*other_asked, 1);
    EXPECT_EQ(*first_asked, 2);

    // A folder whose path is longer than a socket's address holds.
    fs::path deep = sandbox.root() / std::string(100, 'd') / std::string(100, 'e');
    auto deep_asked = serve_counting(claim_data_dir(deep));
    EXPECT_EQ(outcome(claim_data_dir(deep)), "brought forward");
    EXPECT_EQ(*deep_asked, 1);
}

// The lock goes with the process that held it, however that ends, and with
// an exec in the same process (an update's restart, after which the new
// program takes it again), which no descriptor of the claim survives.
TEST(DataDirClaim, AHolderThatIsKilledOrExecutesAnotherProgramLetsGoAtOnce) {
    struct Row {
        const char* name;
        bool execute;
    };
    for (const Row& row : {Row{"killed", false}, Row{"executes a program", true}}) {
        SCOPED_TRACE(row.name);
        test::Sandbox sandbox;
        const fs::path ready = sandbox.root() / "ready";
        const fs::path asked = sandbox.root() / "asked";
        const fs::path answered = sandbox.root() / "answered";
        test::ForkedChild holder({}, [&]() -> std::string {
            auto claimed = claim_data_dir(sandbox.data_dir());
            if (!claimed.ok() || !std::holds_alternative<DataDirClaim>(*claimed))
                return "not claimed";
            auto served = std::get<DataDirClaim>(std::move(*claimed)).serve([&] {
                std::ofstream(asked) << "asked";
            });
            if (!served.ok())
                return "not served";
            std::ofstream(ready) << "ready";
            // Once the asker has its answer, when it is to execute a program:
            // an exec between the callback and the reply leaves the asker
            // unanswered, and it then claims the free lock itself.
            while (row.execute && !fs::exists(answered))
                ::usleep(1000);
            if (row.execute)
                return test::execute("/bin/sleep", {"600"});
            while (true)
                ::pause();
        });
        ASSERT_TRUE(test::eventually([&] { return fs::exists(ready); }, 30s)) << row.name;
        EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir())), "brought forward");
        EXPECT_TRUE(fs::exists(asked));
        std::ofstream(answered) << "answered";

        if (row.execute) {
            // The same process runs on, as sleep(1). The kernel shows the new
            // program a moment before it closes the old one's descriptors, so
            // the exec is over once none of them is left.
            const std::string proc = "/proc/" + std::to_string(holder.pid());
            const fs::path lock = fs::canonical(sandbox.data_dir()) / "launcher.lock";
            ASSERT_TRUE(test::eventually([&] {
                std::ifstream command(proc + "/cmdline");
                std::string first;
                std::getline(command, first, '\0');
                if (first != "/bin/sleep")
                    return false;
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
                    if (fs::read_symlink(entry.path(), error) == lock)
                        return false;
                }
                return !error;
            }));
        } else {
            holder.kill_now();
            holder.wait();
        }
        // No patience at all: the lock is free the moment the holder is gone.
        EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir(), 0ms)), "claimed");
        holder.kill_now();
    }
}

// The raw request of a launcher to the socket in `data_dir`; what came back.
std::string ask_raw(const fs::path& data_dir) {
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (data_dir / "launcher.sock").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address))
        return std::string("no connection: ") + std::strerror(errno);
    (void)::send(connection.get(), "show\n", 5, MSG_NOSIGNAL);
    std::string reply;
    pollfd wait{connection.get(), POLLIN, 0};
    char buffer[16];
    while (::poll(&wait, 1, 3000) == 1) {
        ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
}

// Becomes another user (nobody), for the rest of a forked child.
bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Where the holder cannot be reached: a second launcher says so after its
// patience, instead of opening a window of its own beside the first.
TEST(DataDirClaim, AHolderThatDoesNotAnswerIsUnreachable) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& data_dir)> hold;
    };
    std::optional<Result<Claimed>> kept;
    std::optional<test::ForkedChild> locker;
    const std::vector<Row> rows{
        {"holds the lock and never answers",
         [&](const fs::path& data_dir) { kept.emplace(claim_data_dir(data_dir)); }},
        {"holds the lock without a socket",
         [&](const fs::path& data_dir) {
             locker.emplace(std::vector<std::string>{"/usr/bin/flock", "--no-fork",
                                                     (data_dir / "launcher.lock").string(),
                                                     "/bin/sleep", "600"},
                            test::EnvChanges{}, data_dir.parent_path() / "flock.log");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::Sandbox sandbox;
        row.hold(sandbox.data_dir());
        // flock(1) takes the lock once it runs.
        ASSERT_TRUE(test::eventually(
            [&] { return outcome(claim_data_dir(sandbox.data_dir(), 0ms)) != "claimed"; }));
        EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir(), 300ms)), "unreachable");
        kept.reset();
        locker.reset();
    }
}

// Only the same user asks, and only the same user is asked: a socket in a
// data directory that others may enter answers nobody else, and a listener
// of another user there is not taken for the launcher.
TEST(DataDirClaim, ALauncherTalksOnlyToTheSameUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    test::Sandbox sandbox;
    auto asked = serve_counting(claim_data_dir(sandbox.data_dir()));
    EXPECT_EQ(ask_raw(sandbox.data_dir()), "ok\n");
    EXPECT_EQ(*asked, 1);
    fs::permissions(sandbox.root(), fs::perms(0755));
    fs::permissions(sandbox.data_dir(), fs::perms(0755));
    fs::permissions(sandbox.data_dir() / "launcher.sock", fs::perms(0777));
    test::ChildEnd stranger = test::run_in_child({}, [&]() -> std::string {
        if (!become_nobody())
            return "still root";
        return ask_raw(sandbox.data_dir());
    });
    EXPECT_TRUE(stranger.exited_with(0));
    EXPECT_EQ(stranger.output, "");
    EXPECT_EQ(*asked, 1);

    // Another user's listener where the launcher's socket would be, beside a
    // lock that this user holds.
    test::Sandbox shared;
    fs::permissions(shared.root(), fs::perms(0755));
    fs::permissions(shared.data_dir(), fs::perms(0777));
    UniqueFd lock(
        ::open((shared.data_dir() / "launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    test::ForkedChild impostor({}, [&]() -> std::string {
        if (!become_nobody())
            return "still root";
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (shared.data_dir() / "launcher.sock").string().copy(address.sun_path, 100);
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ||
            ::listen(listener.get(), 4))
            return "cannot listen";
        while (true) {
            UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            (void)::send(connection.get(), "ok\n", 3, MSG_NOSIGNAL);
        }
    });
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(shared.data_dir() / "launcher.sock"); }, 30s));
    EXPECT_EQ(outcome(claim_data_dir(shared.data_dir(), 300ms)), "unreachable");
}

// What stood at one of the claim's names: the name is the launcher's, so
// whatever is there is cleared (never what a link leads to) and the claim
// goes on. Only a folder with something in it stays: at the lock's name the
// lock cannot be made; at the socket's, the lock is held all the same and
// later launchers find this one unreachable.
TEST(DataDirClaim, WhatStandsAtTheClaimsNamesIsClearedAndTheClaimGoesOn) {
    struct Row {
        const char* name;
        std::optional<test::Planted> planted;  // none: an empty folder
    };
    std::vector<Row> rows{{"an empty folder", std::nullopt}};
    for (const test::Planting& planting : test::every_planting())
        rows.push_back({planting.name, planting.planted});
    const std::string victim_bytes = "the player's own file";
    for (const char* claim_name : {"launcher.lock", "launcher.sock"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(claim_name) + ", " + row.name);
            test::Sandbox sandbox;
            const fs::path victim = sandbox.write_file("outside/victim", victim_bytes);
            const fs::path name = sandbox.data_dir() / claim_name;
            if (row.planted)
                test::plant(*row.planted, name, victim);
            else
                fs::create_directories(name);
            const bool full_folder = row.planted == test::Planted::folder;

            auto claimed = claim_data_dir(sandbox.data_dir());
            EXPECT_EQ(test::read_all(victim), victim_bytes);
            EXPECT_EQ(fs::hard_link_count(victim), 1u);
            if (full_folder && claim_name == std::string("launcher.lock")) {
                EXPECT_EQ(outcome(claimed), debug_error(error_from_io(EISDIR)));
                EXPECT_EQ(test::read_all(name / "inside"), "kept");
                continue;
            }
            ASSERT_EQ(outcome(claimed), "claimed");
            auto asked = std::make_shared<std::atomic<int>>(0);
            auto served = std::get<DataDirClaim>(std::move(*claimed)).serve([asked] { ++*asked; });
            if (full_folder) {
                EXPECT_FALSE(served.ok());
                EXPECT_EQ(test::read_all(name / "inside"), "kept");
                EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir(), 300ms)), "unreachable");
                continue;
            }
            EXPECT_TRUE(served.ok());
            EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir())), "brought forward");
            EXPECT_EQ(*asked, 1);
        }
    }
}

// A backup made of hard links gives the held lock file a second name: the
// launcher that holds it is still asked, not run beside. A second name on a
// lock file nobody holds is cleared as any stranger's is.
TEST(DataDirClaim, ALockFileWithASecondNameIsTriedBeforeItsNameIsCleared) {
    test::Sandbox sandbox;
    auto asked = serve_counting(claim_data_dir(sandbox.data_dir()));
    const fs::path backup = sandbox.root() / "backup" / "launcher.lock";
    fs::create_directories(backup.parent_path());
    fs::create_hard_link(sandbox.data_dir() / "launcher.lock", backup);
    EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir())), "brought forward");
    EXPECT_EQ(*asked, 1);

    test::Sandbox idle;
    sandbox.write_file(idle.root() / "backup.lock", "");
    fs::create_hard_link(idle.root() / "backup.lock", idle.data_dir() / "launcher.lock");
    EXPECT_EQ(outcome(claim_data_dir(idle.data_dir())), "claimed");
    EXPECT_EQ(fs::hard_link_count(idle.root() / "backup.lock"), 1u);
}

// A socket that is no launcher's: connected, and given nothing to say.
UniqueFd connect_silently(const fs::path& data_dir) {
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (data_dir / "launcher.sock").string().copy(address.sun_path, sizeof address.sun_path - 1);
    // A full queue of connections refuses more for a moment.
    test::eventually([&] {
        return ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) == 0;
    });
    return connection;
}

// Later launchers are answered side by side: connections that never speak,
// or stop halfway, or say something else, more of them than the holder keeps
// at once, hold up nobody but themselves.
TEST(DataDirClaim, ConnectionsThatSayNothingHoldUpNoLaterLauncher) {
    test::Sandbox sandbox;
    auto asked = serve_counting(claim_data_dir(sandbox.data_dir()));
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 40; ++i)
        silent.push_back(connect_silently(sandbox.data_dir()));
    (void)::send(silent[3].get(), "sh", 2, MSG_NOSIGNAL);
    (void)::send(silent[5].get(), "hide\n", 5, MSG_NOSIGNAL);
    EXPECT_EQ(outcome(claim_data_dir(sandbox.data_dir())), "brought forward");
    EXPECT_EQ(*asked, 1);
    EXPECT_EQ(ask_raw(sandbox.data_dir()), "ok\n");
    EXPECT_EQ(*asked, 2);
}

// The line a claim's listener leaves on standard error when it stops, in a
// child whose listener is shut down under it.
TEST(DataDirClaim, AListenerThatStopsSaysSo) {
    test::Sandbox sandbox;
    const fs::path errors = sandbox.root() / "errors.txt";
    test::ChildEnd end = test::run_in_child({}, [&]() -> std::string {
        UniqueFd file(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file || ::dup2(file.get(), STDERR_FILENO) < 0)
            return "no error file";
        auto claimed = claim_data_dir(sandbox.data_dir());
        if (!claimed.ok() || !std::holds_alternative<DataDirClaim>(*claimed))
            return "not claimed";
        if (!std::get<DataDirClaim>(std::move(*claimed)).serve([] {}).ok())
            return "not served";
        // The one listening socket of the process.
        for (int fd = 3; fd < 64; ++fd) {
            int listening = 0;
            socklen_t size = sizeof listening;
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
                ::shutdown(fd, SHUT_RDWR);
        }
        test::eventually([&] { return !test::read_all(errors).empty(); }, 30s);
        return test::read_all(errors);
    });
    EXPECT_TRUE(end.exited_with(0));
    EXPECT_EQ(end.output, "the data directory's listener stopped (" +
                              display_error(error_from_io(EPIPE)) +
                              "): launchers started later cannot reach this one\n");
}

}  // namespace
}  // namespace lkl::app
