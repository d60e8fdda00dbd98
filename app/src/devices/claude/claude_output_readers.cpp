#include "devices/claude/claude_output_readers.h"

#include <array>
#include <functional>
#include <string>

#include "core/text.h"

namespace elvast {
namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;

// Reads the pipe through an 8 KiB buffer and hands each line (its line feed
// kept; a last line without one counts too) to `line`, which says whether to
// go on. Lines over the limit are dropped as they stream past.
void read_lines(const UniqueFd& pipe, const std::function<bool(std::string&)>& line) {
  std::array<char, kReadBufferBytes> buffer;
  std::string current;
  bool oversized = false;
  while (true) {
    auto count = pipe.read_some(buffer);
    if (!count || *count == 0) break;
    std::string_view chunk(buffer.data(), *count);
    while (!chunk.empty()) {
      std::size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
      chunk.remove_prefix(piece.size());
      if (!oversized) current.append(piece);
      if (current.size() > kMaxClaudeLineBytes) {
        oversized = true;
        current.clear();
      }
      if (!piece.ends_with('\n')) continue;
      bool go_on = oversized || line(current);
      oversized = false;
      current.clear();
      if (!go_on) return;
    }
  }
  if (!current.empty() && !oversized) line(current);
}

bool send_all(Sender<ClaudeEvent>& events, std::vector<ClaudeEvent> parsed) {
  for (ClaudeEvent& event : parsed) {
    if (!events.send(std::move(event))) return false;
  }
  return true;
}

}  // namespace

void read_claude_stdout(UniqueFd output, Sender<ClaudeEvent> events) {
  read_lines(output, [&](std::string& line) {
    if (!is_valid_utf8(line)) return false;
    return send_all(events, parse_claude_stream_line(line));
  });
}

void read_claude_stderr(UniqueFd error, Sender<ClaudeEvent> events) {
  read_lines(error, [&](std::string& line) {
    if (!is_valid_utf8(line)) return false;
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    if (trim_unicode(line).empty()) return true;
    return events.send(ClaudeStderr{std::move(line)});
  });
}

}  // namespace elvast
