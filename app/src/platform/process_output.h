#pragma once
// Running a bounded child to its end while holding everything it printed:
// for short outside commands whose whole output is their answer.
#include <expected>
#include <string>
#include <string_view>

#include "platform/job_process.h"

namespace elvast {

struct ProcessOutput {
  int exit_code = 0;
  std::string output;  // standard output, whole
  std::string error;   // standard error, whole
};

// Writes `input` to the child's standard input (when the command asked for a
// pipe there) and closes it, reads standard output and standard error to
// their ends at the same time, so that neither pipe can fill up and stall the
// child, and waits for the exit. A child that stops reading its input early
// is no failure: the rest of the input is dropped. A failure is the system's
// text of a read that could not be done; the child is then stopped.
std::expected<ProcessOutput, std::string> run_to_end(JobProcess& process, std::string_view input = {});

// The same reading and writing on this process's ends of a child's streams,
// however the child was started; `exit_code` is left at 0 for the caller to
// fill. A stream that is not open is skipped.
std::expected<ProcessOutput, std::string> collect_streams(UniqueFd input_fd, std::string_view input, UniqueFd output,
                                                         UniqueFd error);

}  // namespace elvast
