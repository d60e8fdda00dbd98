#include "capabilities/record_projections.h"

#include "capabilities/capability_table.h"
#include "chat/store/tables/chat_json.h"
#include "core/text.h"

namespace elvast::capabilities {

using chat::member_or_null;

namespace {

bool is_text(const Json& value) { return value.is_string(); }

Json copied(const Json& from, std::initializer_list<const char*> keys) {
  Json result = Json::object();
  for (const char* key : keys) result[key] = member_or_null(from, key);
  return result;
}

Json link_list(const Json& links, std::string_view direction) {
  Json list = Json::array();
  const Json& edges = member_or_null(links, direction);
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
  std::size_t cut = max_bytes;
  // Back off continuation bytes so no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string result(text.substr(0, cut));
  result += "\u2026";
  return result;
}

Json record_read_view(const Json& record) {
  Json view = copied(record, {"id", "parentId", "props", "revision", "tags", "title", "type"});
  Json outline = Json::array();
  block_outline(member_or_null(record, "children"), 0, outline);
  view["blocks"] = std::move(outline);
  for (const char* key : {"deletedAt", "origin"}) {
    if (const Json& value = member_or_null(record, key); !value.is_null()) view[key] = value;
  }
  const Json& links = member_or_null(record, "links");
  view["links"] = {{"incoming", link_list(links, "incoming")}, {"outgoing", link_list(links, "outgoing")}};
  view["path"] = path_titles(member_or_null(record, "path"));
  const Json& text = member_or_null(record, "text");
  view["text"] = is_text(text) ? clip_text(text.get_ref<const std::string&>(), kReadTextBytes) : std::string();
  return view;
}

void block_outline(const Json& children, std::int64_t depth, Json& list) {
  if (!children.is_array()) return;
  for (const Json& child : children) {
    if (list.size() >= kOutlineEntries) return;
    Json entry = copied(child, {"id", "revision", "type"});
    entry["depth"] = depth;
    const Json& body = member_or_null(child, "body");
    const Json& title = member_or_null(child, "title");
    std::string text;
    if (body.is_string() && !body.get_ref<const std::string&>().empty()) {
      text = first_chars(body.get_ref<const std::string&>(), kOutlineTextChars);
    } else if (title.is_string()) {
      text = first_chars(title.get_ref<const std::string&>(), kOutlineTextChars);
    }
    entry["text"] = std::move(text);
    list.push_back(std::move(entry));
    block_outline(member_or_null(child, "children"), depth + 1, list);
    if (list.size() >= kOutlineEntries) return;
  }
}

Json link_view(const Json& edge) {
  Json view = Json::object();
  view["edgeId"] = member_or_null(edge, "id");
  view["origin"] = member_or_null(edge, "origin");
  view["type"] = member_or_null(edge, "type");
  const Json& other = member_or_null(edge, "record");
  const Json& title = member_or_null(other, "title");
  const Json& root_title = member_or_null(member_or_null(other, "root"), "title");
  std::string shown;
  if (title.is_string()) {
    shown = title.get<std::string>();
  } else if (root_title.is_string()) {
    shown = root_title.get<std::string>();
  }
  view["record"] = {{"id", member_or_null(other, "id")}, {"title", shown}, {"type", member_or_null(other, "type")}};
  return view;
}

std::vector<std::pair<std::string, std::string>> touched_records(const Json& result) {
  std::vector<std::pair<std::string, std::string>> touched;
  auto pair_of = [&](const Json& value) {
    const Json& id = member_or_null(value, "id");
    const Json& revision = member_or_null(value, "revision");
    if (id.is_string() && revision.is_string()) touched.emplace_back(id.get<std::string>(), revision.get<std::string>());
  };
  pair_of(result);
  if (const Json& blocks = member_or_null(result, "blocks"); blocks.is_array()) {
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
