#include "config/label_pattern.h"

namespace elvast {

LabelPattern::LabelPattern(std::string_view pattern) : text_(pattern) {
  std::string piece;
  for (char c : pattern) {
    if (c != '*') {
      piece += c;
      continue;
    }
    pieces_.push_back(std::move(piece));
    piece.clear();
  }
  pieces_.push_back(std::move(piece));
}

// The first piece is anchored at the start and the last at the end (either is
// empty when the pattern begins or ends with a star); the pieces between are
// found leftmost first, which is exact for patterns of literals and stars.
bool LabelPattern::matches(std::string_view label) const {
  if (pieces_.size() == 1) return label == pieces_.front();
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (label.size() < first.size() + last.size()) return false;
  if (label.substr(0, first.size()) != first) return false;
  if (label.substr(label.size() - last.size()) != last) return false;
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    auto at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

}  // namespace elvast
