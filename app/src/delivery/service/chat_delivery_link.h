#pragma once
// Delivery as chat reaches it: the jobs a conversation asked for, their
// events, the background runner, and the projects and releases of the
// Corvana store.
#include <memory>

#include "chat/store/service/chat_delivery.h"
#include "delivery/service/delivery_service.h"

namespace elvast::delivery {

std::shared_ptr<chat::ChatDelivery> chat_delivery(std::shared_ptr<Delivery> delivery);

}  // namespace elvast::delivery
