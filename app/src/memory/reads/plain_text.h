#pragma once
// A record tree as one readable text (Markdown-like lines), for the record
// read, embeds and an agent's context. Pure: missing or mistyped keys fall
// back to empty values.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace elvast::memory {

// The whole tree: a record's title line, address, file line and body, then
// its blocks; a block root renders only itself and what is nested in it.
std::string record_plain_text(const Json& tree);

// The lines of one node without its children; `number` serves numbered blocks.
std::vector<std::string> render_block_lines(const Json& node, const std::string& indent, std::int64_t number);

// Appends the lines of sibling nodes at `depth` (two spaces a level),
// descending into the children of blocks; numbering restarts after any
// sibling that is not numbered.
void render_children_lines(const Json* children, std::size_t depth, std::vector<std::string>& lines);

}  // namespace elvast::memory
