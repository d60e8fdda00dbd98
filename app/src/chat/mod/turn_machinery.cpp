/*
 * Adapts the free functions that prepare turns, dispatch proposed work and start jobs to the
 * ChatTurnWork interface, and holds the tool offer that preparation needs.
 */
#include "chat/mod/turn_machinery.h"

#include "chat/mod/job_start.h"
#include "chat/mod/turn_preparation.h"
#include "chat/mod/work_delegation.h"

namespace elvast::chat {
namespace {

class TurnMachinery final : public ChatTurnWork {
 public:
  explicit TurnMachinery(ToolOffer tools) : tools_(std::move(tools)) {}

  std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service, const TurnPreparation& preparation) override {
    // The chat:: prefix is required: unqualified, the name would find this member first, not the
    // free function.
    return chat::prepare_turn(service, preparation, tools_);
  }

  void dispatch_proposed_work(ChatService& service, std::string_view conversation_id) override {
    chat::dispatch_proposed_work(service, conversation_id);
  }

  std::expected<void, ApiError> start_requested_job(ChatService& service, const ChatJob& link) override {
    return chat::start_requested_job(service, link);
  }

 private:
  ToolOffer tools_;
};

}  // namespace

// The offer is moved in and lives as long as the returned object.
std::shared_ptr<ChatTurnWork> make_turn_machinery(ToolOffer tools) {
  return std::make_shared<TurnMachinery>(std::move(tools));
}

}  // namespace elvast::chat
