#pragma once
// The one thread from which bounded children are forked. It lives as long as
// the program, so a child's parent-death signal (which the kernel ties to the
// forking thread, not to the process) fires only when the program ends.
#include <functional>

namespace elvast {

// Runs `task` on the spawn thread and returns once it has run.
void run_on_spawn_thread(const std::function<void()>& task);

}  // namespace elvast
