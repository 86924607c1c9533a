#include "shell/main_queue.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/fence.h"

namespace lkl::shell {

namespace {

// Set while the program starts, before main(), so on the thread it starts on.
const std::thread::id main_thread = std::this_thread::get_id();

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

MainQueue& queue() {
    // Never destroyed: tasks may still post while the process exits.
    static auto* instance = new MainQueue;
    return *instance;
}

// Each job is fenced on its own: one that throws leaves the loop, and the
// jobs after it, running.
gboolean run_posted(gpointer) {
    MainQueue& q = queue();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard guard(q.mutex);
            if (q.work.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            next = std::move(q.work.front());
            q.work.pop_front();
        }
        fenced("a job posted to the main loop", next);
    }
}

}  // namespace

void post_to_main(std::function<void()> work) {
    MainQueue& q = queue();
    std::lock_guard guard(q.mutex);
    q.work.push_back(std::move(work));
    if (!q.scheduled) {
        q.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, nullptr, nullptr);
    }
}

bool on_main_thread() {
    return std::this_thread::get_id() == main_thread;
}

void expect_main_thread([[maybe_unused]] const char* part) {
#ifndef NDEBUG
    if (!on_main_thread()) {
        std::fprintf(stderr, "internal error: %s used off the main thread\n", part);
        std::abort();
    }
#endif
}

}  // namespace lkl::shell
