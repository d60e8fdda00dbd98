#pragma once
// The small, line-oriented Markdown an agent writes page content in, read
// into Memory block documents: fenced code, headings, dividers, bullet,
// numbered and checklist items nested by indentation, quotes and paragraphs.
// Inline markup stays in the text as written. Reading never fails.
#include <string_view>
#include <vector>

#include "core/json.h"

namespace elvast::capabilities {

// The top-level blocks in document order; nested items sit in the
// "children" of the item above them. Blocks carry {type, body?, data?,
// children?} and nothing else: no id, revision or parent.
std::vector<Json> markdown_blocks(std::string_view text);

// Sets the block's body to its old body (empty when missing or not text),
// a line feed and the line.
void append_body_line(Json& block, std::string_view line);

}  // namespace elvast::capabilities
