#include "shell/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace lkl::shell {

namespace {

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
        next();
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

}  // namespace lkl::shell
