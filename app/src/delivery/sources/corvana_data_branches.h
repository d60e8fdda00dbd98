#pragma once
// The Corvana API's data-branch routes answered from the account's Memory:
// read, create and write a project's branches and reconcile a copy into the
// branch it came from, each after the project itself was found.
#include <memory>

#include "corvana/api/routes/corvana_neighbours.h"

namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

std::shared_ptr<corvana::CorvanaDataBranches> corvana_data_branches(std::shared_ptr<memory::MemoryStore> store);

}  // namespace elvast::delivery
