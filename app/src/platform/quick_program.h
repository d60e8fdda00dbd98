#pragma once
// Running a program that answers at once and starts nothing of its own, such
// as a version probe, without the keeper of a bounded start. Forking the
// keeper copies the page tables of this large process twice (once for the
// keeper, once for the child it forks), which costs tens of milliseconds of
// processor time; posix_spawn shares the address space until exec instead.
#include <expected>
#include <string>

#include "platform/prepared_command.h"
#include "platform/process_output.h"

namespace elvast {

// Why a quick program gave no output: it could not be started, or its output
// could not be read to the end; with the system's text.
struct QuickRunFailure {
  bool started = false;
  std::string reason;
};

// Runs the command to its end and gives everything it printed and its exit
// code (128 + the signal when a signal ended it). The child gets only what
// the command names: its environment, folder and standard streams, no other
// descriptor of this process, default signal handling, and a session and
// process group of its own; whatever it left running in that group when it
// ended is ended with it. Passed descriptors and limits are not offered: a
// command that needs them is a job for `start_bounded_process`. No time limit.
std::expected<ProcessOutput, QuickRunFailure> run_quick_program(const PreparedCommand& command);

}  // namespace elvast
