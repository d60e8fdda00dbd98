#pragma once
// The open control channel of a running sandbox, as the devices store sees
// it: the guest's request line, the terminal sessions it carries, and its
// closed mark. The channel code of each runtime implements it; the devices
// store keeps the open ones in its registry by sandbox id.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::devices {

// A reply of the guest agent: the words after its head, and its payload bytes.
struct ChannelReply {
  std::vector<std::string> fields;
  std::string payload;
};

class SandboxChannel {
 public:
  virtual ~SandboxChannel() = default;

  // Set once the channel was powered off; never cleared.
  virtual bool closed() const = 0;
  // The reason it was closed with (the first one given), if closed.
  virtual std::optional<std::string> closed_reason() const = 0;
  // Why the channel stopped working (a failed write, a reply that never
  // came, an unexpected reply), if it did.
  virtual std::optional<std::string> failure() const = 0;

  // Writes one request and waits for its reply within the channel's reply
  // time limit. A refusal of the guest (ERR and an error word) is answered
  // with `sandbox_file_error_message` of that word.
  virtual std::expected<ChannelReply, ApiError> request(std::string_view verb, const std::vector<std::string>& arguments,
                                                        std::string_view payload) = 0;

  // The JSON view of every terminal session the channel carries, in order.
  virtual Json terminal_sessions(std::string_view sandbox_id) const = 0;

  // Asks the guest to power off (its answer is dropped), marks the channel
  // closed with the reason unless it has one, and ends its terminal sessions
  // with the reason.
  virtual void power_off(std::string_view reason) = 0;
};

}  // namespace elvast::devices
