// The URL parser, alone and against a base: whatever it accepts serialises
// to an address that parses back to the same URL.
#include "core/url.h"
#include "fuzz_input.h"

namespace {

void check_round_trip(const elvast::Url& url) {
  const std::string href = url.href();
  auto again = elvast::parse_url(href);
  if (!again || again->href() != href) __builtin_trap();
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = elvast::fuzz::as_text(data, size);
  // "base\ninput" also tries the input relative to the base.
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) {
    if (auto url = elvast::parse_url(text)) check_round_trip(*url);
    return 0;
  }
  auto base = elvast::parse_url(text.substr(0, newline));
  if (!base) return 0;
  check_round_trip(*base);
  if (auto url = elvast::parse_url(text.substr(newline + 1), &*base)) check_round_trip(*url);
  return 0;
}
