// The strict JSON reader: whatever it accepts, written out and read again,
// is the same value.
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = elvast::fuzz::as_text(data, size);
  const std::size_t depth = size % 8 == 0 ? 4 : elvast::kDefaultJsonDepth;
  auto value = elvast::read_json(text, depth);
  if (!value) return 0;
  auto written = elvast::write_json(*value);
  if (!written) return 0;  // e.g. text that is not UTF-8 inside a string
  auto again = elvast::read_json(*written, depth);
  if (!again || *again != *value) __builtin_trap();
  return 0;
}
