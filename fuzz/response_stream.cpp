// The Responses event-stream reader fed in uneven chunks, as the HTTP client
// hands the body over: it ends in one outcome or failure and is never fed
// after that.
#include "chat/chatgpt/wire/response_stream.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  elvast::fuzz::Pieces pieces(elvast::fuzz::as_text(data, size));
  elvast::chatgpt::ResponseStream stream;
  for (auto piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    auto step = stream.feed(piece);
    if (auto* failure = std::get_if<elvast::ApiError>(&step)) {
      if (failure->message.empty()) __builtin_trap();
      return 0;
    }
    if (auto* outcome = std::get_if<elvast::chatgpt::ResponseOutcome>(&step)) {
      if (outcome->function_calls.size() > elvast::chatgpt::kFunctionCallsLimit ||
          outcome->output_items.size() > elvast::chatgpt::kOutputItemsLimit ||
          outcome->text.size() > elvast::chatgpt::kReplyTextLimit) {
        __builtin_trap();
      }
      return 0;
    }
  }
  return 0;
}
