#pragma once
// The links a person writes in a record's text: [[Title]] or [[<id>|shown
// text]] mentions, and ((<id>)) references. Pure; anything not well formed
// is plain text.
#include <string>
#include <string_view>
#include <vector>

namespace elvast::memory {

inline constexpr std::size_t kMaxTextLinksPerKind = 100;

struct TextLinks {
  std::vector<std::string> mention_ids;     // [[<lowercase uuid>]]
  std::vector<std::string> mention_titles;  // [[anything else]], trimmed
  std::vector<std::string> reference_ids;   // ((<lowercase uuid>))
};

// Each list in order of first appearance, without exact repeats, at most 100.
TextLinks parse_text_links(std::string_view text);

}  // namespace elvast::memory
