#pragma once

#include <functional>

namespace lkl::shell {

// Hands work to the GTK main loop from any thread. Work runs in the order it
// was posted, whichever threads posted it: replies to the page and events
// depend on that order.
void post_to_main(std::function<void()> work);

// Whether the caller runs on the main thread: the thread the program started
// on, which opens the display, runs the GTK main loop and makes every GTK and
// WebKit call.
bool on_main_thread();

// The shell's parts that touch GTK or WebKit check their callers with this:
// in a debug build a call from any other thread ends the program at once,
// naming `part`, rather than racing the main loop. A release build checks
// nothing.
void expect_main_thread(const char* part);

}  // namespace lkl::shell
