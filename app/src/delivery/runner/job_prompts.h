#pragma once
// What Claude Code is told for a job: the first turn of a run by the job's
// kind, the turn that continues an interrupted one, the fixed contract of
// the system prompt with the project's notes, and the repair turns.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "delivery/store/delivery_store.h"

namespace elvast::delivery {

std::string first_turn_prompt(const Job& job, const std::optional<Json>& base_release,
                              const std::vector<std::string>& conflicts);
std::string resume_prompt(const Job& job);
// The fixed contract, then the person's approved notes (first 12,288
// characters) and the project's record (first 6,144), each only when given.
std::string job_system_prompt(const std::string& instructions, const std::string& facts);

}  // namespace elvast::delivery
