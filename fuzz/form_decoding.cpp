// The form and percent decoders of request bodies, queries, paths and the
// guest channel's words: none fails, each gives valid UTF-8 where it says so,
// and what the writers encode reads back.
#include "core/form_urlencoded.h"
#include "core/percent_encoding.h"
#include "core/request_input.h"
#include "core/text.h"
#include "devices/protocol/guest_wire.h"
#include "fuzz_input.h"

namespace {

void expect_utf8(std::string_view text) {
  if (elvast::to_valid_utf8(text) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = elvast::fuzz::as_text(data, size);
  auto pairs = elvast::parse_form_urlencoded(text);
  for (const auto& [name, value] : pairs) {
    expect_utf8(name);
    expect_utf8(value);
  }
  if (elvast::parse_form_urlencoded(elvast::serialize_form_urlencoded(pairs)) != pairs) __builtin_trap();
  (void)elvast::form_value(text, "q");

  expect_utf8(elvast::percent_decode_text(text));
  const std::string raw(text);
  if (elvast::percent_decode(elvast::percent_encode(raw, elvast::PercentEncodeSet::kComponent)) != raw) __builtin_trap();
  (void)elvast::percent_decode(text);

  expect_utf8(elvast::devices::channel_percent_decode(text));
  if (!text.empty() && elvast::devices::channel_percent_decode(elvast::devices::channel_percent_encode(text)) !=
                           elvast::to_valid_utf8(text)) {
    __builtin_trap();
  }
  return 0;
}
