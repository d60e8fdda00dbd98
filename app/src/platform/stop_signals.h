#pragma once
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a session ending, a service manager)
// ask the windowed program to quit in order rather than dying wherever the
// signal lands: they are held back in every thread and taken by one watcher.
#include <functional>

namespace elvast {

// Blocks the stop signals and starts their watcher. Call it before any other
// thread starts, since threads inherit the blocked set (children do not: a
// launched program starts with the default signals). Calling it again does
// nothing.
void take_stop_signals();

// What the first stop signal does, on the watcher's thread; none clears it.
// Without a handler, and on any later signal, the process ends at once with
// 128 + the signal's number, as the default action would report it.
void on_stop_signal(std::function<void()> handler);

}  // namespace elvast
