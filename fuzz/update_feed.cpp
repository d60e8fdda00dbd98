// The update feed document as the service sends it.
#include "fuzz_input.h"
#include "updates/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = elvast::fuzz::as_text(data, size);
  (void)elvast::read_feed_document(text, "1.2.3");
  (void)elvast::parse_rfc3339_seconds(text);
  (void)elvast::parse_update_feed_url(text);
  return 0;
}
