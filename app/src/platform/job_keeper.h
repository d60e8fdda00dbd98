#pragma once
// The keeper of a bounded child: a small process, forked (never exec'd) from
// the spawn thread, that stands between this program and the program of a job.
//
// It makes itself a child subreaper, so every descendant of the program that
// is orphaned (a daemon started with `setsid`, a double fork, a process that
// left its group with `setpgid`) is handed to the keeper instead of to init:
// the keeper's descendants are exactly the job's processes. Ending the job is
// then "kill every process below the keeper until it has no child", which no
// process of the job can escape by changing its session or group, and which a
// job forking without pause cannot outrun: each turn ends the whole tree as it
// stands, not only its top layer.
//
// The keeper sits in a process group of its own, so a signal to this
// program's group (a crash handler, `kill -9 -<group>`) does not reach it, and
// watches a control pipe whose only writer is this program: when the program
// closes it (a stop) or dies (the kernel closes it), the keeper ends the job
// and exits. Its code runs between fork and nothing, in a copy of a
// multithreaded process, so it uses async-signal-safe system calls only and
// allocates nothing.
#include <sys/types.h>

#include "platform/child_launch.h"

namespace elvast {

struct KeeperPipes {
  int control_read;  // EOF: end the job
  int status_write;  // the program's pid, then its exit code, as two ints
};

// Runs the keeper: starts the program as `launch` says and looks after it until
// the control pipe closes or the job has no process left. Never returns.
[[noreturn]] void run_job_keeper(const ChildLaunch& launch, KeeperPipes pipes);

}  // namespace elvast
