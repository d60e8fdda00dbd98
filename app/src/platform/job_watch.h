#pragma once
// Watches the keepers of bounded jobs. A keeper ends when its job is over,
// and also when something kills it (the job's own program can: it runs as
// the same account); either way its job's groups are ended at once, so that
// no process of the job outlives its keeper, daemons included.
#include <sys/types.h>

#include <memory>

namespace elvast {

class JobPlacement;

// Ends `placement` when process `keeper`, a child of this process, ends.
// Gives a number for `stop_watching_keeper`, or -1 when this kernel cannot
// watch a process (no pidfd).
int watch_keeper(pid_t keeper, std::weak_ptr<JobPlacement> placement);

// Forgets a watch; a watch that has already fired is forgotten already.
void stop_watching_keeper(int watch);

}  // namespace elvast
