#pragma once

#include <functional>

namespace lkl::shell {

// Hands work to the GTK main loop from any thread. Work runs in the order it
// was posted, whichever threads posted it: replies to the page and events
// depend on that order.
void post_to_main(std::function<void()> work);

}  // namespace lkl::shell
