#include "chat/mod/turn_machinery.h"

#include "chat/mod/turn_preparation.h"

namespace elvast::chat {
namespace {

class TurnMachinery final : public ChatTurnWork {
 public:
  explicit TurnMachinery(ToolOffer tools) : tools_(std::move(tools)) {}

  std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service, const TurnPreparation& preparation) override {
    return chat::prepare_turn(service, preparation, tools_);
  }

  // Proposed work waits in its turn's manifest until the person allows it;
  // handing it to delivery is not part of this machinery yet.
  void dispatch_proposed_work(ChatService&, std::string_view) override {}

  // Delivery jobs are not started from chat yet: the job link stays
  // recorded, and a later view tries again once starting is possible.
  std::expected<void, ApiError> start_requested_job(ChatService&, const ChatJob&) override {
    return std::unexpected(api_error(503, "Work cannot be started from chat on this computer yet."));
  }

 private:
  ToolOffer tools_;
};

}  // namespace

std::shared_ptr<ChatTurnWork> make_turn_machinery(ToolOffer tools) {
  return std::make_shared<TurnMachinery>(std::move(tools));
}

}  // namespace elvast::chat
