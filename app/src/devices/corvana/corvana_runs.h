#pragma once
// The runs as the Corvana window reaches them: targets, the runs of a
// contribution, starting, following and cancelling, all answered by the one
// run store the Devices window uses, so a run started from either window is
// the same record in both.
#include <memory>

#include "corvana/api/routes/corvana_neighbours.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

std::shared_ptr<corvana::CorvanaRuns> corvana_runs(std::shared_ptr<RunStore> store);

}  // namespace elvast::devices
