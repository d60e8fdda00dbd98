#pragma once
// Glob patterns over web view and window labels: `*` matches any run of
// characters (the empty run included), every other character itself,
// case-sensitively.
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

class LabelPattern {
 public:
  // Splits the pattern at its stars once, so matching never re-reads it.
  explicit LabelPattern(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the literal runs around the stars
};

}  // namespace elvast
