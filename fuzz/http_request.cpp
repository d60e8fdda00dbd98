// The release preview server's request reader on whatever a peer sends,
// received in uneven pieces.
#include "delivery/runtime/http_request_parser.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  elvast::fuzz::Pieces pieces(elvast::fuzz::as_text(data, size));
  elvast::delivery::RequestReader reader([&](std::span<char> buffer) -> std::expected<std::size_t, elvast::delivery::ReceiveFailure> {
    auto piece = pieces.next();
    const std::size_t count = std::min(piece.size(), buffer.size());
    std::copy_n(piece.data(), count, buffer.data());
    return count;
  });
  auto request = elvast::delivery::parse_http_request(reader, 8080);
  if (request) {
    // The reader promises lowercase header names, values without a carriage
    // return or a NUL, and a body of the stated length.
    for (const auto& [name, value] : request->headers) {
      for (char c : name) {
        if (c >= 'A' && c <= 'Z') __builtin_trap();
      }
      if (value.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) __builtin_trap();
    }
    if (request->body.size() > elvast::delivery::kRequestBodyLimit) __builtin_trap();
  } else if (request.error().status < 400 || request.error().status > 599) {
    __builtin_trap();
  }
  return 0;
}
