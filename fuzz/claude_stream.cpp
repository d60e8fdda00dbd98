// The Claude Code stream-JSON reader, one output line at a time, as the
// session reads the program's standard output.
#include "devices/claude/claude_event.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = elvast::fuzz::as_text(data, size);
  while (!text.empty()) {
    const auto newline = std::min(text.find('\n'), text.size());
    (void)elvast::parse_claude_stream_line(text.substr(0, newline));
    text.remove_prefix(std::min(newline + 1, text.size()));
  }
  return 0;
}
