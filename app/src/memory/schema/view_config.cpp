/*
 * Turns a view configuration written by a caller into a complete one, or into a 400 error.
 * `parse_view_config` checks one key after another in a fixed order and returns the first failure,
 * so that order decides which message a configuration with several faults gets. A key that is
 * absent takes its default, while a key present with a wrong value is refused. The small
 * predicates hold the rules for single values.
 */
#include "memory/schema/view_config.h"

#include <algorithm>
#include <array>

#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

// The string test must come first, since `get_ref` throws on a value of another type.
bool is_one_of(const Json& value, std::initializer_list<std::string_view> texts) {
  return value.is_string() && std::find(texts.begin(), texts.end(), value.get_ref<const std::string&>()) != texts.end();
}

std::expected<Json, ApiError> group_by(const Json* value) {
  if (!value) return "none";
  if (is_one_of(*value, {"none", "type", "tag", "parent"}) ||
      (value->is_string() && is_prop_field(value->get_ref<const std::string&>()))) {
    return *value;
  }
  return std::unexpected(api_error(400, "Group by none, type, tag, parent or prop:<name>."));
}

}  // namespace

bool is_prop_field(std::string_view text) {
  if (!text.starts_with("prop:")) return false;
  // Counts characters after the five of "prop:", not bytes: a name of 60 two-byte letters is 120
  // bytes long and still passes.
  const std::size_t chars = char_count(text.substr(5));
  return chars >= 1 && chars <= kPropNameMaxChars;
}

bool is_record_sort(const Json& sort) { return is_one_of(sort, {"updated", "created", "title", "type"}); }

bool is_whole_number_in(const Json& value, std::int64_t low, std::int64_t high) {
  std::int64_t number = 0;
  // Unsigned is tested first because `is_number_integer` is true for unsigned values too.
  // Comparing before the cast keeps a number above the signed range from wrapping to a negative
  // one. A number written as 2.0 is a float and matches neither branch.
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    if (unsigned_number > static_cast<std::uint64_t>(high)) return false;
    number = static_cast<std::int64_t>(unsigned_number);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else {
    return false;
  }
  return number >= low && number <= high;
}

bool visible_entries_valid(const Json& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const Json& entry) {
    return is_one_of(entry, {"type", "tags", "links", "updated", "created", "excerpt"}) ||
           (entry.is_string() && is_prop_field(entry.get_ref<const std::string&>()));
  });
}

std::expected<Json, ApiError> parse_view_config(const Json* config) {
  const Json empty = Json::object();
  const Json& c = config && !config->is_null() ? *config : empty;
  constexpr std::array<std::string_view, 8> kKeys = {"q", "dir", "sort", "tags", "types", "depth", "groupBy", "visible"};
  // The object test is needed beside the key test: an empty list has no keys that could be
  // refused.
  if (!c.is_object() || std::any_of(c.items().begin(), c.items().end(), [&](const auto& item) {
        return std::find(kKeys.begin(), kKeys.end(), item.key()) == kKeys.end();
      })) {
    return std::unexpected(api_error(400, "Describe the view with grouping, sort, filters and visible properties."));
  }
  Json out = Json::object();
  auto grouping = group_by(json_member(c, "groupBy"));
  if (!grouping) return std::unexpected(grouping.error());
  out["groupBy"] = std::move(*grouping);

  const Json* sort = json_member(c, "sort");
  if (sort && !is_record_sort(*sort)) return std::unexpected(api_error(400, "Sort by updated, created, title, type."));
  out["sort"] = sort ? *sort : Json("updated");

  const Json* dir = json_member(c, "dir");
  if (dir && !is_one_of(*dir, {"asc", "desc"})) return std::unexpected(api_error(400, "Sort ascending or descending."));
  // Reads the sort already stored in `out`, so it must follow that step; a defaulted sort of
  // "updated" gives "desc".
  out["dir"] = dir ? *dir : Json(out["sort"] == "title" ? "asc" : "desc");

  const Json* types = json_member(c, "types");
  if (types && !is_folder_or_item_type_list(*types)) return std::unexpected(api_error(400, "Filter by folder and item types."));
  out["types"] = types ? Json(unique_texts(*types)) : Json::array();

  const Json* visible = json_member(c, "visible");
  // The limit applies before duplicates are dropped, so 21 times "type" is refused although one
  // entry would remain. An empty list is kept and does not bring back the default.
  if (visible && !(visible->is_array() && visible->size() <= kVisibleFieldsMax && visible_entries_valid(*visible))) {
    return std::unexpected(api_error(400, "Choose up to 20 visible properties."));
  }
  out["visible"] = visible ? Json(unique_texts(*visible)) : Json::array({"type", "tags", "updated"});

  const Json* q = json_member(c, "q");
  if (q && !(q->is_string() && char_count(q->get_ref<const std::string&>()) <= kFilterTextMaxChars)) {
    return std::unexpected(api_error(400, "Filter text can be at most 200 characters."));
  }
  out["q"] = q ? *q : Json("");

  const Json* depth = json_member(c, "depth");
  if (depth && !is_whole_number_in(*depth, 1, 3)) return std::unexpected(api_error(400, "Graph depth is 1 to 3."));
  out["depth"] = depth ? *depth : Json(2);

  auto tags = parse_tag_filter(json_member(c, "tags"));
  if (!tags) return std::unexpected(tags.error());
  out["tags"] = *tags;
  return out;
}

}  // namespace elvast::memory
