/*
 * Checks the structural data of a record and rebuilds it in normalised form. check_record_data
 * picks the function for the type, which first refuses unknown keys and then validates the known
 * ones, filling in defaults where the type has them. A new object is returned instead of the one
 * sent. Query blocks go one step deeper, through saved_query, and links go through
 * normalised_link_address, which can also be called on its own.
 */
#include "memory/schema/record_data.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "core/url.h"
#include "core/uuid.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/schema/view_config.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

using DataResult = std::expected<Json, ApiError>;

// An object whose keys are all among `allowed` (the empty object passes).
bool has_only_keys(const Json& value, std::initializer_list<std::string_view> allowed) {
  // The object test comes first, so [] is refused although it has no keys to object to.
  if (!value.is_object()) return false;
  return std::all_of(value.items().begin(), value.items().end(), [&](const auto& item) {
    return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
  });
}

bool is_uuid_value(const Json* value) {
  return value && value->is_string() && is_uuid_text(value->get_ref<const std::string&>());
}

DataResult code_data(const Json& d) {
  if (!has_only_keys(d, {"language"})) return std::unexpected(api_error(400, "Code blocks have a language."));
  const Json* language = json_member(d, "language");
  if (!language) return Json::object();
  // An explicit null is refused here, unlike an absent language; the limit counts characters, so
  // 30 two-byte letters fit.
  if (!language->is_string() || char_count(language->get_ref<const std::string&>()) > kLanguageMaxChars) {
    return std::unexpected(api_error(400, "Use a short language name."));
  }
  // An empty language is stored like an absent one, so "no language" has a single form.
  if (language->get_ref<const std::string&>().empty()) return Json::object();
  return Json{{"language", *language}};
}

DataResult link_data(const Json& d) {
  if (!has_only_keys(d, {"url"})) return std::unexpected(api_error(400, "Links have an address."));
  const Json* url = json_member(d, "url");
  // A missing or non-text url becomes the empty address and so ends in the same refusal as a
  // malformed one.
  const std::string address = url && url->is_string() ? url->get<std::string>() : std::string();
  auto normalised = normalised_link_address(address);
  if (!normalised) return std::unexpected(api_error(400, "Links need an http or https address."));
  return Json{{"url", *normalised}};
}

DataResult embed_data(const Json& d) {
  if (!has_only_keys(d, {"target"})) return std::unexpected(api_error(400, "An embed shows one record."));
  const Json* target = json_member(d, "target");
  if (!is_uuid_value(target)) return std::unexpected(api_error(400, "Name the embedded record by its ID."));
  return Json{{"target", *target}};
}

// Builds the query with a default for each absent member except parentId, which is left out. The
// order of the checks decides which message a query with several faults gets: a bad limit is
// reported before bad tags. Expects an object whose keys query_data has already checked.
DataResult saved_query(const Json& q) {
  Json query = Json::object();
  const Json* types = json_member(q, "types");
  // Must come before unique_texts, which would turn a non-text element into an empty text instead
  // of refusing it.
  if (types && !is_folder_or_item_type_list(*types)) {
    return std::unexpected(api_error(400, "A query lists folders and items."));
  }
  query["types"] = types ? Json(unique_texts(*types)) : Json::array();

  const Json* text = json_member(q, "q");
  if (text && !(text->is_string() && char_count(text->get_ref<const std::string&>()) <= kQueryTextMaxChars)) {
    return std::unexpected(api_error(400, "Query text can be at most 200 characters."));
  }
  query["q"] = text ? *text : Json("");

  const Json* parent = json_member(q, "parentId");
  if (parent && !is_uuid_value(parent)) return std::unexpected(api_error(400, "Name the folder by its ID."));
  if (parent) query["parentId"] = *parent;

  const Json* sort = json_member(q, "sort");
  if (sort && !is_record_sort(*sort)) return std::unexpected(api_error(400, "Sort by updated, created, title, type."));
  query["sort"] = sort ? *sort : Json("updated");

  const Json* limit = json_member(q, "limit");
  if (limit && !is_whole_number_in(*limit, 1, 50)) return std::unexpected(api_error(400, "A query shows 1 to 50 records."));
  query["limit"] = limit ? *limit : Json(20);

  // Tags are lower-cased and stripped of repeats before they are counted, so
  // ["A","a","b","c","d","e"] passes as five.
  auto tags = parse_tag_filter(json_member(q, "tags"));
  if (!tags) return std::unexpected(tags.error());
  query["tags"] = *tags;
  return query;
}

DataResult query_data(const Json& d) {
  if (!has_only_keys(d, {"query"})) return std::unexpected(api_error(400, "A query block holds one query."));
  const Json* given = json_member(d, "query");
  const Json empty = Json::object();
  // An absent query and a null one both mean the empty query, which saved_query fills with
  // defaults. `q` refers to `empty` in that case, so `empty` has to outlive it.
  const Json& q = given && !given->is_null() ? *given : empty;
  if (!has_only_keys(q, {"q", "tags", "sort", "types", "limit", "parentId"})) {
    return std::unexpected(api_error(400, "Describe the query with types, tags, text, a folder, a sort and a limit."));
  }
  auto query = saved_query(q);
  if (!query) return query;
  return Json{{"query", std::move(*query)}};
}

DataResult heading_data(const Json& d) {
  if (!has_only_keys(d, {"level"})) return std::unexpected(api_error(400, "Headings have a level."));
  const Json* level = json_member(d, "level");
  // Absence gives level 1, but a null level reaches the range check and is refused.
  if (!level) return Json{{"level", 1}};
  if (!is_whole_number_in(*level, 1, 3)) return std::unexpected(api_error(400, "Heading levels are 1, 2 or 3."));
  return Json{{"level", *level}};
}

DataResult checklist_data(const Json& d) {
  if (!has_only_keys(d, {"checked"})) return std::unexpected(api_error(400, "To-dos have a checked state."));
  const Json* checked = json_member(d, "checked");
  if (!checked) return Json{{"checked", false}};
  if (!checked->is_boolean()) return std::unexpected(api_error(400, "A to-do is checked or not."));
  return Json{{"checked", *checked}};
}

}  // namespace

std::optional<std::string> normalised_link_address(std::string_view address) {
  // Measured in bytes and before parsing, so an overlong address is turned away without being
  // parsed.
  if (address.size() > kLinkAddressMaxBytes) return std::nullopt;
  const auto url = parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return url->href();
}

std::expected<Json, ApiError> check_record_data(std::string_view type, const Json* data) {
  const Json empty = Json::object();
  // Absent and null data are treated alike for every type; types with a required member, link and
  // embed, then refuse the empty object.
  const Json& d = data && !data->is_null() ? *data : empty;
  if (type == "code") return code_data(d);
  if (type == "link") return link_data(d);
  if (type == "embed") return embed_data(d);
  if (type == "query") return query_data(d);
  if (type == "heading") return heading_data(d);
  if (type == "checklist") return checklist_data(d);
  // Reached by any type not named above, known or not: the type itself is not validated here. The
  // object test is needed because an empty array is also empty().
  if (!d.is_object() || !d.empty()) return std::unexpected(api_error(400, fmt::format("A {} has no structural fields.", type)));
  return Json::object();
}

}  // namespace elvast::memory
