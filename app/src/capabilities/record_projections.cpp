/*
 * Cuts store JSON down to fixed, smaller shapes and picks the touched (id, revision) pairs out of
 * tool results. record_read_view does the most, drawing on block_outline, link_view and clip_text
 * to build one record's view. Absent or wrongly typed input gives null, an empty string or an
 * empty list, not an error. Apart from the list that block_outline appends to, the functions
 * change nothing outside themselves.
 */
#include "capabilities/record_projections.h"

#include "capabilities/capability_table.h"
#include "core/json_member.h"
#include "core/text.h"

namespace elvast::capabilities {


namespace {

bool is_text(const Json& value) { return value.is_string(); }

// Each listed key ends up in the result, with null where the source lacks it, so the set of keys
// does not depend on the record.
Json copied(const Json& from, std::initializer_list<const char*> keys) {
  Json result = Json::object();
  for (const char* key : keys) result[key] = json_member(from, key);
  return result;
}

Json link_list(const Json& links, std::string_view direction) {
  Json list = Json::array();
  const Json& edges = json_member(links, direction);
  if (!edges.is_array()) return list;
  for (const Json& edge : edges) list.push_back(link_view(edge));
  return list;
}

}  // namespace

std::string scope_arg(const Json& arguments) {
  if (auto scope = text_arg(arguments, "scope")) return *scope;
  if (auto parent = text_arg(arguments, "parentId")) return *parent;
  return "home";
}

Json record_list_item(const Json& summary) {
  return copied(summary, {"excerpt", "id", "parentId", "props", "revision", "tags", "title", "type", "updatedAt"});
}

std::string clip_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // With max_bytes 4, "abc€" has 6 bytes and byte 4 lies inside the euro sign. The cut moves back
  // to 3 and gives "abc…". text[cut] is in range because the text is longer than max_bytes.
  std::size_t cut = max_bytes;
  // Back off continuation bytes so no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string result(text.substr(0, cut));
  // The ellipsis takes three bytes that are not counted, so a clipped result can be up to
  // max_bytes + 3 long.
  result += "\u2026";
  return result;
}

Json record_read_view(const Json& record) {
  Json view = copied(record, {"id", "parentId", "props", "revision", "tags", "title", "type"});
  Json outline = Json::array();
  block_outline(json_member(record, "children"), 0, outline);
  view["blocks"] = std::move(outline);
  // Unlike the keys copied above, these two are left out when null, so their presence alone tells
  // that there is a value.
  for (const char* key : {"deletedAt", "origin"}) {
    if (const Json& value = json_member(record, key); !value.is_null()) view[key] = value;
  }
  const Json& links = json_member(record, "links");
  view["links"] = {{"incoming", link_list(links, "incoming")}, {"outgoing", link_list(links, "outgoing")}};
  view["path"] = path_titles(json_member(record, "path"));
  const Json& text = json_member(record, "text");
  view["text"] = is_text(text) ? clip_text(text.get_ref<const std::string&>(), kReadTextBytes) : std::string();
  return view;
}

// The recursion shares one list, and its size is the only count towards the limit. Entries already
// in the list when the first call is made therefore use up part of the 300.
void block_outline(const Json& children, std::int64_t depth, Json& list) {
  if (!children.is_array()) return;
  for (const Json& child : children) {
    if (list.size() >= kOutlineEntries) return;
    Json entry = copied(child, {"id", "revision", "type"});
    entry["depth"] = depth;
    const Json& body = json_member(child, "body");
    const Json& title = json_member(child, "title");
    std::string text;
    // An empty body counts as none, so a block with body "" and title "T" shows "T". With neither,
    // the text is "".
    if (body.is_string() && !body.get_ref<const std::string&>().empty()) {
      text = first_chars(body.get_ref<const std::string&>(), kOutlineTextChars);
    } else if (title.is_string()) {
      text = first_chars(title.get_ref<const std::string&>(), kOutlineTextChars);
    }
    entry["text"] = std::move(text);
    // The parent goes in before its children are walked, which gives the pre-order; "depth" is
    // then what tells a child from a sibling.
    list.push_back(std::move(entry));
    block_outline(json_member(child, "children"), depth + 1, list);
    if (list.size() >= kOutlineEntries) return;
  }
}

Json link_view(const Json& edge) {
  Json view = Json::object();
  view["edgeId"] = json_member(edge, "id");
  view["origin"] = json_member(edge, "origin");
  view["type"] = json_member(edge, "type");
  const Json& other = json_member(edge, "record");
  const Json& title = json_member(other, "title");
  // The title of the record's root stands in when the record has no title of its own. An empty
  // title is still text and is kept as it is.
  const Json& root_title = json_member(json_member(other, "root"), "title");
  std::string shown;
  if (title.is_string()) {
    shown = title.get<std::string>();
  } else if (root_title.is_string()) {
    shown = root_title.get<std::string>();
  }
  view["record"] = {{"id", json_member(other, "id")}, {"title", shown}, {"type", json_member(other, "type")}};
  return view;
}

std::vector<std::pair<std::string, std::string>> touched_records(const Json& result) {
  std::vector<std::pair<std::string, std::string>> touched;
  auto pair_of = [&](const Json& value) {
    const Json& id = json_member(value, "id");
    const Json& revision = json_member(value, "revision");
    // Both values must be text. A block without a revision is skipped, and so is an element that
    // is not an object.
    if (id.is_string() && revision.is_string()) touched.emplace_back(id.get<std::string>(), revision.get<std::string>());
  };
  pair_of(result);
  // The array test matters because memory_create returns "blocks" as a number; such a result
  // yields just its own pair.
  if (const Json& blocks = json_member(result, "blocks"); blocks.is_array()) {
    for (const Json& block : blocks) pair_of(block);
  }
  return touched;
}

Json touched_json(const std::vector<std::pair<std::string, std::string>>& touched) {
  Json list = Json::array();
  for (const auto& [id, revision] : touched) list.push_back({{"id", id}, {"revision", revision}});
  return list;
}

}  // namespace elvast::capabilities
