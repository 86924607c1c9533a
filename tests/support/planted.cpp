/*
 * Puts an obstacle where a file is expected, tells what stands at a path, and runs work that may
 * block on a FIFO without hanging the test. A planted link, FIFO or folder reads back as its
 * marker, but a second name reads back as the victim's bytes, because a hard link is itself a
 * regular file.
 */
#include "support/planted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace lkl::test {

namespace fs = std::filesystem;

const std::vector<Planting>& every_planting() {
    static const std::vector<Planting> all{
        {"a link to a file elsewhere", Planted::link_outside},
        {"a dangling link", Planted::dangling_link},
        {"a FIFO", Planted::fifo},
        {"a second name of a file elsewhere", Planted::second_name},
        {"a folder", Planted::folder},
    };
    return all;
}

void plant(Planted what, const fs::path& name, const fs::path& victim) {
    fs::create_directories(name.parent_path());
    // The name should be free: links and FIFOs cannot be made over an existing entry and throw,
    // while the folder case accepts a folder that is already there.
    switch (what) {
        case Planted::link_outside:
            // The link stores the victim's path as given, so a relative one would be resolved from
            // the link's own folder.
            fs::create_symlink(victim, name);
            return;
        case Planted::dangling_link:
            fs::create_symlink(victim.parent_path() / "nothing-here", name);
            return;
        case Planted::fifo:
            if (::mkfifo(name.c_str(), 0644) != 0)
                throw std::runtime_error("mkfifo " + name.string());
            return;
        case Planted::second_name:
            // Needs a victim that exists on the same file system as `name`.
            fs::create_hard_link(victim, name);
            return;
        case Planted::folder:
            fs::create_directories(name);
            std::ofstream(name / "inside") << "kept";
            return;
    }
}

std::string regular_file_bytes(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself. Any failure, not just absence, gives "<missing>".
    if (::lstat(path.c_str(), &info) != 0)
        return "<missing>";
    if (S_ISLNK(info.st_mode))
        return "<link>";
    if (S_ISFIFO(info.st_mode))
        return "<fifo>";
    if (S_ISDIR(info.st_mode))
        return "<folder>";
    if (!S_ISREG(info.st_mode))
        return "<other>";
    return read_all(path);
}

BoundedRun run_bounded(const std::function<void()>& work, const fs::path& fifo,
                       std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The worker stamps its own end, so the time taken does not depend on when this thread
    // notices. The work must not throw: an exception leaving the thread would terminate the
    // program.
    std::promise<Clock::time_point> ended;
    std::future<Clock::time_point> end = ended.get_future();
    std::thread worker([&] {
        work();
        ended.set_value(Clock::now());
    });
    BoundedRun run;
    run.within_limit = end.wait_for(limit) == std::future_status::ready;
    if (!run.within_limit) {
        // A writer waiting to open the FIFO goes on once it has a reader;
        // reading on lets every byte it writes through. A reader waiting
        // goes on once a writer came, and reads to an end when it went.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[64 * 1024];
        while (end.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // Being non-blocking, the read gives 0 without a writer and -1 when the pipe is empty,
            // so this loop ends and the end of the work is checked again.
            if (reader >= 0)
                while (::read(reader, buffer, sizeof buffer) > 0) {
                }
            // A non-blocking open for writing fails when no one has the FIFO open for reading; the
            // reader held above lets it succeed. Closing at once gives a waiting reader its end of
            // file.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        if (reader >= 0)
            ::close(reader);
    }
    worker.join();
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(end.get() - start);
    return run;
}

}  // namespace lkl::test
