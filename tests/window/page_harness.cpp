/*
 * Runs a test page inside the real shell and collects its results. open() joins shell, dispatcher
 * and application state and adds two commands for the page: one stores a named result in
 * `reports`, the other sets `done` and ends the loop. It must come before run() or run_until(),
 * which share `started` so that the shell starts once; expect_passed() then reads what was stored.
 */
#include "page_harness.h"

#include <gtk/gtk.h>

#include "app/build_app_state.h"
#include "core/tasks.h"
#include "shell/run_app.h"
#include "support/eventually.h"

const lkl::shell::AssetTable& embedded_icons();

namespace lkl::test {

void PageTest::SetUp() {
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display to open a window on";
}

void PageTest::TearDown() {
    // Tasks of the page's calls may still run; they reference the dispatcher.
    TaskRunner::global().wait_idle();
    shell.reset();
    dispatcher.reset();
    // Events already pending are handled without blocking, so that they do not run in the next
    // test's loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void PageTest::open(const std::string& page) {
    shell::AppContext context = shell::build_context(window_test_page(), embedded_icons());
    context.window.start_page = page;
    shell::ShellOptions options;
    options.console_to_stdout = true;
    shell = std::make_unique<shell::WebShell>(context, options);
    dispatcher = std::make_unique<app::Dispatcher>(*shell);
    auto state = app::install_app_state(*dispatcher);
    ASSERT_TRUE(state.ok());
    shell::connect_shell(*shell, *dispatcher, state.release_value());

    dispatcher->add(
        "report", app::CommandKind::synchronous,
        [this](const app::CommandContext&, const app::Arguments& args) -> app::CommandResult {
            // An argument that cannot be read goes back to the page as an error and nothing is
            // stored; expect_passed() then names the check as not reported.
            auto name = args.get<std::string>("name");
            auto ok = args.get<bool>("ok");
            auto detail = args.get<std::string>("detail");
            if (!name.ok())
                return name.error();
            if (!ok.ok())
                return ok.error();
            if (!detail.ok())
                return detail.error();
            reports[name.value()] = Report{ok.value(), detail.value()};
            return std::string("null");
        });
    dispatcher->add(
        "done", app::CommandKind::synchronous,
        [this](const app::CommandContext&, const app::Arguments&) -> app::CommandResult {
            done = true;
            shell->exit(0);
            return std::string("null");
        });
}

void PageTest::run(std::chrono::seconds limit) {
    if (!started) {
        ASSERT_TRUE(shell->start().ok());
        started = true;
    }
    bool timed_out = false;
    // The callback is a plain C function and cannot capture, so it gets this struct by address.
    // The struct lives on the stack: the timer must be gone before run() returns.
    struct Limit {
        shell::WebShell* shell;
        bool* timed_out;
    } guard{shell.get(), &timed_out};
    guint source = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            auto* guard = static_cast<Limit*>(data);
            *guard->timed_out = true;
            guard->shell->exit(2);
            return G_SOURCE_REMOVE;
        },
        &guard);
    shell->run();
    // A timer that fired has removed itself through G_SOURCE_REMOVE; removing its id again would
    // make GLib complain.
    if (!timed_out)
        g_source_remove(source);
    EXPECT_FALSE(timed_out) << "the page did not finish within " << limit.count() << " s";
    EXPECT_TRUE(done);
}

bool PageTest::run_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    if (!started) {
        if (!shell->start().ok())
            return false;
        started = true;
    }
    // A tick keeps the loop from sleeping past the limit when nothing happens.
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Each look runs the loop until something happens: no pause between.
    bool held = eventually(
        [&] {
            // Checked before the loop runs, so a condition that already holds waits for no event,
            // and again afterwards to see what the event changed.
            if (condition())
                return true;
            g_main_context_iteration(nullptr, TRUE);
            return condition();
        },
        limit, std::chrono::milliseconds(0));
    g_source_remove(tick);
    return held;
}

// A failure does not stop the loop, so one run lists every missing or failed check. Reports under
// other names are not looked at.
void PageTest::expect_passed(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        auto it = reports.find(name);
        if (it == reports.end()) {
            ADD_FAILURE() << "the page did not report \"" << name << "\"";
            continue;
        }
        EXPECT_TRUE(it->second.ok) << name << ": " << it->second.detail;
    }
}

}  // namespace lkl::test
