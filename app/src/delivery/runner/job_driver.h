#pragma once
// One run of one delivery job on its own thread: the grant, the program, the
// contribution, the release data and the launch of Claude Code, then turns
// of the agent each followed by capture, packaging and verification in a
// real browser, up to three repair rounds, and the release registered once
// nothing changed since it was verified.
#include "delivery/runner/job_context.h"
#include "delivery/runner/job_outcome.h"

namespace elvast::delivery {

inline constexpr unsigned kRepairRoundLimit = 3;
inline constexpr std::uint32_t kJobMaxTurns = 200;

JobOutcome run_job(const JobContext& context, const Job& job);

}  // namespace elvast::delivery
