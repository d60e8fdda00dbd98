#pragma once
// The release preview's neighbours as this program has them: the release
// records and artifact store of the Corvana store, and the application data
// branches of the account's Memory.
#include <memory>

#include "corvana/releases/store/release_creation.h"
#include "delivery/runtime/release_sources.h"

namespace elvast::corvana {
class CorvanaStore;
}
namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

ReleaseStorageHandle corvana_release_storage(std::shared_ptr<corvana::CorvanaStore> store);
AppDataHandle memory_app_data(std::shared_ptr<memory::MemoryStore> store);
// How release creation reads a project's data branch from this Memory.
corvana::DataBranchReader memory_branch_reader(std::shared_ptr<memory::MemoryStore> store);

}  // namespace elvast::delivery
