#pragma once

#include <sys/resource.h>

namespace lkl {

// A pass over thousands of files holds many sockets and part files at once,
// and the usual soft limit of open files (1024, or less under a service
// manager or a shell's "ulimit -n") would make it fail as if the network were
// down. The launcher raises its soft limit to the hard limit once at start,
// before any thread runs; the programs it starts get the limit it was given,
// as they would without the launcher in between.
void raise_open_files_limit();

// The limit the launcher was given, for a program it starts to get back
// before it runs (a child, or the launcher itself after an update); null when
// raise_open_files_limit changed nothing.
const rlimit* given_open_files_limit();

}  // namespace lkl
