#pragma once
// Collecting a bounded job's keeper once its job is to end.
//
// The keeper ends its job as soon as its control pipe closes, but the job's
// programs run as the same account as the keeper and can hold it still: stop
// it (SIGSTOP), or trace it and never let it go on. A stop must not wait for a
// keeper that cannot run, so one held still is woken, and one that stays held
// is done without: what is left below it (every orphan of the job is still
// handed to it, held or not) is ended from here, round by round, and then the
// keeper itself. Its children cannot be collected by anyone but the keeper,
// and the keeper by no one but this program, so none of the numbers signalled
// can have passed to another process meanwhile.
#include <sys/types.h>

namespace elvast {

// Returns once the keeper, a child of this process, has ended and been
// collected. Call it only after its control pipe is closed.
void reap_keeper(pid_t keeper);

}  // namespace elvast
