#pragma once
// Delivery as the Corvana window reaches it: the jobs of a project, their
// control, and the previews of registered releases, all over one delivery
// service and its one registry of served releases.
#include <memory>

#include "corvana/api/routes/corvana_neighbours.h"
#include "delivery/service/delivery_service.h"

namespace elvast::delivery {

std::shared_ptr<corvana::CorvanaDelivery> corvana_delivery(std::shared_ptr<Delivery> delivery);

}  // namespace elvast::delivery
