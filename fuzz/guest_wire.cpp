// The reader of a sandbox's control channel on whatever the guest sends, in
// uneven pieces: the replies it cuts do not depend on how the stream was
// split.
#include <vector>

#include "devices/protocol/guest_wire.h"
#include "fuzz_input.h"

namespace {

using elvast::devices::GuestReply;
using elvast::devices::GuestReplyCutter;

// The replies up to the first broken one; `broken` tells whether the stream broke.
std::vector<GuestReply> cut(GuestReplyCutter& cutter, bool& broken) {
  std::vector<GuestReply> replies;
  while (true) {
    auto step = cutter.next();
    if (auto* reply = std::get_if<GuestReply>(&step)) {
      replies.push_back(std::move(*reply));
      continue;
    }
    broken = std::holds_alternative<GuestReplyCutter::Broken>(step);
    return replies;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  elvast::fuzz::Pieces pieces(elvast::fuzz::as_text(data, size));
  GuestReplyCutter whole;
  whole.append(pieces.stream());
  bool whole_broken = false;
  const auto expected = cut(whole, whole_broken);

  GuestReplyCutter split;
  std::vector<GuestReply> got;
  bool broken = false;
  for (auto piece = pieces.next(); !piece.empty() && !broken; piece = pieces.next()) {
    split.append(piece);
    auto more = cut(split, broken);
    got.insert(got.end(), more.begin(), more.end());
  }
  for (const auto& reply : got) {
    if (reply.payload.size() > elvast::devices::kReplyPayloadLimit) __builtin_trap();
  }
  if (got != expected || broken != whole_broken) __builtin_trap();
  return 0;
}
