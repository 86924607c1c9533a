#pragma once

#include "core/tasks.h"

namespace lkl::update {

// An update restarts the launcher by executing the new program in the same
// process, so the web view's helper processes of the run before stay this
// process's children, and nothing in the new run knows them. Call this first
// thing at start, before anything starts a child: it takes the children there
// are and has a task of the runner reap each one once it ends. Children
// started later are left to whoever starts them. Never fails: a child that
// cannot be taken is left alone, and so are all of them when the runner has no
// thread to give.
void reap_inherited_children(TaskRunner& runner = TaskRunner::global());

}  // namespace lkl::update
