/*
 * Turns a submitted list of property declarations into one normalised JSON document per account
 * and scope, and later holds record props against it. A save normalises the document, resolves the
 * scope, compares the revision, upserts the row, appends an event and answers with the row read
 * back, all on the caller's connection. Checking a record starts from the same read and stops at
 * the first value that does not fit. Names are compared by one ASCII-only rule on both paths, so a
 * record key cannot match two declarations accepted in one save.
 */
#include "memory/views/property_schema.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/memory_event.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"
#include "memory/views/view_scope.h"

namespace elvast::memory {
namespace {

// These limits are spelled out again as numbers in the refusal texts below, so a limit and its
// message have to change together.
constexpr std::size_t kPropertyNameMax = 60;
constexpr std::size_t kMaxOptions = 50;
constexpr std::size_t kOptionMaxChars = 200;
constexpr std::size_t kDescriptionMaxChars = 300;
// The refusal in normalised_declaration repeats this list by hand, and misfit needs a branch for a
// new type, which would otherwise be checked as text.
constexpr std::array<std::string_view, 7> kPropertyTypes = {"text",     "select", "multi",    "number",
                                                            "checkbox", "date",   "reference"};
constexpr std::array<std::string_view, 4> kDeclarationKeys = {"name", "type", "options", "description"};

// Bytes outside A to Z pass through unchanged, so the bytes of a multi-byte UTF-8 character are
// never altered.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Status and STATUS are equal here, while É and é stay different because only ASCII letters are
// folded. Comparing the sizes first keeps std::equal within the second text.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Anything but an object gives false, so callers use this as their object check too. An empty
// object passes.
bool only_keys(const Json& object, std::span<const std::string_view> keys) {
  return object.is_object() && std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
           return std::find(keys.begin(), keys.end(), item.key()) != keys.end();
         });
}

// Gives the options trimmed, in their first order and without repeats; missing or null options
// give an empty list. The limit of 50 applies to the list as sent, before repeats are dropped.
std::expected<Json, ApiError> declared_options(const Json& declaration) {
  const Json options = key_or_null(declaration, "options");
  Json kept = Json::array();
  if (options.is_null()) return kept;
  if (!options.is_array() || options.size() > kMaxOptions) {
    return std::unexpected(api_error(400, "Options are a list of up to 50 short texts."));
  }
  for (const auto& option : options) {
    // A value that is not a string becomes an empty text here, so it meets the same refusal as a
    // blank option.
    const std::string trimmed = option.is_string() ? trim_unicode(option.get_ref<const std::string&>()) : "";
    if (trimmed.empty() || char_count(trimmed) > kOptionMaxChars) return std::unexpected(api_error(400, "Options are short texts."));
    // Repeats are found after trimming and by exact text: "Open" and " Open " become one option,
    // while "Open" and "open" stay two.
    if (std::find(kept.begin(), kept.end(), Json(trimmed)) == kept.end()) kept.push_back(trimmed);
  }
  return kept;
}

// Builds a new object from the checked members instead of editing the input. `earlier` must hold
// results of this function, because the search for repeats reads each name as a string without
// testing it.
std::expected<Json, ApiError> normalised_declaration(const Json& item, const Json& earlier) {
  if (!only_keys(item, kDeclarationKeys)) {
    return std::unexpected(api_error(400, "A property has a name, a type and, for choices, options."));
  }
  const Json name_value = key_or_null(item, "name");
  const std::string name = name_value.is_string() ? trim_unicode(name_value.get_ref<const std::string&>()) : "";
  // Length and control characters are judged on the trimmed name: a tab at either end is removed
  // and does no harm, while a tab inside the name is refused.
  if (name.empty() || char_count(name) > kPropertyNameMax || has_control_below_space(name)) {
    return std::unexpected(api_error(400, "Use property names of up to 60 characters."));
  }
  // check_record_props finds a record's value with this same comparison, so two names differing
  // only in ASCII case would both claim one key.
  if (std::any_of(earlier.begin(), earlier.end(), [&](const Json& declared) {
        return equal_ignoring_ascii_case(declared["name"].get_ref<const std::string&>(), name);
      })) {
    return std::unexpected(api_error(400, fmt::format("The property \u201c{}\u201d is declared twice.", name)));
  }
  const Json type_value = key_or_null(item, "type");
  // A missing type, or one that is not a string, such as 3, falls back to text. A string has to
  // match a known type exactly, so "Text" is refused.
  std::string type = "text";
  if (type_value.is_string()) {
    type = type_value.get<std::string>();
    if (std::find(kPropertyTypes.begin(), kPropertyTypes.end(), type) == kPropertyTypes.end()) {
      return std::unexpected(api_error(400, "Property types are text, select, multi, number, checkbox, date, reference."));
    }
  }
  // Options are checked for every type, and a non-empty list is kept even where the type makes no
  // use of it. Only select and multi require one.
  Json options = TRY(declared_options(item));
  if ((type == "select" || type == "multi") && options.empty()) {
    return std::unexpected(api_error(400, fmt::format("Give the choice property \u201c{}\u201d its options.", name)));
  }
  Json declaration = {{"name", name}, {"type", type}};
  if (!options.empty()) declaration["options"] = std::move(options);
  const Json description = key_or_null(item, "description");
  if (!description.is_null()) {
    // The length is taken before trimming, unlike that of a name: 300 spaces pass and are then
    // dropped as empty, while 301 spaces are refused.
    if (!description.is_string() || char_count(description.get_ref<const std::string&>()) > kDescriptionMaxChars) {
      return std::unexpected(api_error(400, "A property description is up to 300 characters."));
    }
    if (std::string trimmed = trim_unicode(description.get_ref<const std::string&>()); !trimmed.empty()) {
      declaration["description"] = std::move(trimmed);
    }
  }
  return declaration;
}

// A document without the properties key declares none, which is how an empty object clears a
// schema. An explicit null is refused, because it is not a list.
std::expected<Json, ApiError> normalised_schema(const Json& document) {
  constexpr std::array<std::string_view, 1> kSchemaKeys = {"properties"};
  if (!only_keys(document, kSchemaKeys)) return std::unexpected(api_error(400, "Describe the database's properties as a list."));
  if (!document.contains("properties")) return Json{{"properties", Json::array()}};
  const Json& items = document["properties"];
  if (!items.is_array() || items.size() > kMaxDeclaredProperties) return std::unexpected(api_error(400, "Declare up to 32 properties."));
  Json declarations = Json::array();
  // Each item is checked against the declarations accepted so far, and the first refusal ends the
  // loop, so nothing from a partly good list is stored.
  for (const auto& item : items) declarations.push_back(TRY(normalised_declaration(item, declarations)));
  return Json{{"properties", std::move(declarations)}};
}

// Compares what the writer read with what is stored now. It has to run on the same connection and
// in the same transaction as the upsert, or another save could come between the two.
std::expected<void, ApiError> check_revision(const MemoryStore& store, DbConnection& connection,
                                             const std::string& scope,
                                             const std::optional<std::string>& expected_revision) {
  const auto stored = TRY(from_database(query_optional(
      connection, "SELECT revision FROM memory_property_schemas WHERE account_id=? AND scope=?",
      [](const DbRow& row) { return row.text(0); }, store.account_id(), scope)));
  // An empty revision counts as none sent.
  const bool sent = expected_revision && !expected_revision->empty();
  if (!stored && sent) return std::unexpected(api_error(404, "This database has no declared properties yet."));
  if (stored && !sent) return std::unexpected(api_error(428, "Read the database's properties before changing them."));
  // A stored revision without a sent one has already been answered above, so expected_revision
  // holds a value here.
  if (stored && *expected_revision != *stored) {
    return std::unexpected(api_error(412, "The database's properties changed elsewhere. Reload them before saving."));
  }
  return {};
}

bool is_uuid_value(const Json& value) { return value.is_string() && is_uuid_text(value.get_ref<const std::string&>()); }

// Looks at the first ten characters only and knows no calendar: 2024-13-45 passes, and so does
// 2024-01-05T10:00, whose tail is not read.
bool is_date_text(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if ((i == 4 || i == 7) ? text[i] != '-' : !digit) return false;
  }
  return true;
}

// The match is exact, including case and spaces. Stored options were trimmed when saved, so a
// value with spaces around it does not match.
bool is_option(const Json& value, const Json& options) {
  return value.is_string() && options.is_array() &&
         std::any_of(options.begin(), options.end(), [&](const Json& option) { return option.is_string() && option == value; });
}

// Joins the options for a refusal text, so a and b give "a, b". Entries that are not strings are
// skipped, since reading them as strings would throw.
std::string joined_options(const Json& options) {
  std::vector<std::string> texts;
  if (options.is_array()) {
    for (const auto& option : options) {
      if (option.is_string()) texts.push_back(option.get<std::string>());
    }
  }
  return fmt::format("{}", fmt::join(texts, ", "));
}

// The sentence ending of a value that does not fit its declared type, or
// none when it fits.
std::optional<std::string> misfit(std::string_view type, const Json& value, const Json& options) {
  // Values are never converted: the string "2" is not a number, and the string "true" is not a
  // checkbox value. A null fits none of the types.
  if (type == "number") return value.is_number() ? std::nullopt : std::optional<std::string>(" is a number.");
  if (type == "checkbox") return value.is_boolean() ? std::nullopt : std::optional<std::string>(" is yes or no.");
  if (type == "date") return is_date_text(value) ? std::nullopt : std::optional<std::string>(" is a date (YYYY-MM-DD).");
  if (type == "select") {
    if (is_option(value, options)) return std::nullopt;
    return " is one of: " + joined_options(options) + ".";
  }
  if (type == "multi") {
    // all_of holds for an empty array, so an empty list fits whatever the options are. A single
    // option outside a list does not fit.
    if (value.is_array() && std::all_of(value.begin(), value.end(), [&](const Json& v) { return is_option(v, options); })) {
      return std::nullopt;
    }
    return " is a list of: " + joined_options(options) + ".";
  }
  if (type == "reference") {
    // One ID or a list of IDs fits, the empty list included. Only the form of an ID is tested
    // here, not whether such a record exists.
    const bool fits = is_uuid_value(value) ||
                      (value.is_array() && std::all_of(value.begin(), value.end(), is_uuid_value));
    return fits ? std::nullopt : std::optional<std::string>(" names records by their IDs.");
  }
  // Text is the fall-through, which covers any type name not handled above.
  return value.is_string() ? std::nullopt : std::optional<std::string>(" is text.");
}

// The stored document is not validated again when read, so a missing or unknown type is treated as
// text here instead of failing the record.
std::string declared_type(const Json& declaration) {
  const Json type = key_or_null(declaration, "type");
  if (type.is_string() &&
      std::find(kPropertyTypes.begin(), kPropertyTypes.end(), type.get_ref<const std::string&>()) != kPropertyTypes.end()) {
    return type.get<std::string>();
  }
  return "text";
}

}  // namespace

// Resolves the scope first, then leaves the query to the variant for known scopes, so both give
// the same form.
std::expected<Json, ApiError> read_property_schema(const MemoryStore& store, DbConnection& connection,
                                                   std::string_view scope) {
  return read_known_scope_property_schema(store, connection, TRY(parse_view_scope(store, connection, scope)));
}

std::expected<Json, ApiError> read_known_scope_property_schema(const MemoryStore& store, DbConnection& connection,
                                                               const std::string& checked) {
  auto row = TRY(from_database(query_optional(
      connection, "SELECT document,revision,updated_at FROM memory_property_schemas WHERE account_id=? AND scope=?",
      [](const DbRow& r) { return read_columns<std::string, std::string, std::string>(r); }, store.account_id(),
      checked)));
  // A null revision tells the caller to send none with the first save. There is no updatedAt in
  // this case.
  if (!row) return Json{{"properties", Json::array()}, {"revision", nullptr}, {"scope", checked}};
  auto& [document_text, revision, updated_at] = *row;
  Json document = json_object_or_empty(document_text);
  if (!document.is_object()) document = Json::object();
  // These members are set after parsing, so the row's own columns win over members of the same
  // name in the stored text.
  document["scope"] = checked;
  document["revision"] = revision;
  document["updatedAt"] = updated_at;
  return document;
}

std::expected<Json, ApiError> get_property_schema(MemoryStore& store, std::string_view scope) {
  return store.read([&](DbConnection& connection) { return read_property_schema(store, connection, scope); });
}

std::expected<Json, ApiError> store_property_schema(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view scope, const Json& document,
                                                    const std::optional<std::string>& expected_revision,
                                                    const Actor& actor) {
  // The document is judged before the scope and the revision, so a malformed document gets its 400
  // even when the revision is stale too.
  const Json schema = TRY(normalised_schema(document));
  const std::string checked = TRY(parse_view_scope(store, connection, scope));
  TRY(check_revision(store, connection, checked, expected_revision));
  const std::string now = now_timestamp();
  // ?5 fills both times on a first save. On a conflict created_at is left out of the update and
  // keeps its first value.
  TRY(run_statement(connection,
                    "INSERT INTO memory_property_schemas(account_id,scope,document,revision,created_at,updated_at) "
                    "VALUES (?1,?2,?3,?4,?5,?5) ON CONFLICT(account_id,scope) DO UPDATE SET "
                    "document=excluded.document,revision=excluded.revision,updated_at=excluded.updated_at",
                    store.account_id(), checked, json_text(schema), new_uuid_string(), now));
  // The event carries the number of properties and the scope, not the declarations themselves.
  const Json data = {{"properties", schema["properties"].size()}, {"scope", checked}};
  TRY(append_memory_event(store, connection, std::nullopt, "schema.saved", actor, std::nullopt, std::nullopt, data));
  // Reading the row back gives the writer the new revision, which the next save has to send.
  return read_property_schema(store, connection, checked);
}

std::expected<Json, ApiError> save_property_schema(MemoryStore& store, std::string_view scope, const Json& document,
                                                   const std::optional<std::string>& expected_revision,
                                                   const Actor& actor) {
  return store.write([&](DbConnection& connection) {
    return store_property_schema(store, connection, scope, document, expected_revision, actor);
  });
}

// Walks the declarations, not the record's keys, so a refusal names the first misfit in declared
// order and spells the property as declared.
std::expected<void, ApiError> check_record_props(const MemoryStore& store, DbConnection& connection,
                                                 const std::optional<std::string>& scope, const Json& props) {
  const Json schema = TRY(read_property_schema(store, connection, scope.value_or("home")));
  const Json declarations = key_or_null(schema, "properties");
  if (!declarations.is_array() || !props.is_object()) return {};
  for (const auto& declaration : declarations) {
    const Json name = key_or_null(declaration, "name");
    // Stored declarations are read defensively: one without a text name is passed over.
    if (!name.is_string()) continue;
    const auto& declared = name.get_ref<const std::string&>();
    // Keys are walked in ascending order, so of Status and status only Status counts.
    const Json* value = nullptr;
    for (const auto& [key, entry] : props.items()) {
      if (equal_ignoring_ascii_case(key, declared)) {
        value = &entry;
        break;
      }
    }
    if (!value) continue;
    // The ending starts with its own space, so Count and " is a number." join into one sentence
    // after the quoted name.
    if (auto ending = misfit(declared_type(declaration), *value, key_or_null(declaration, "options"))) {
      return std::unexpected(api_error(400, fmt::format("\u201c{}\u201d{}", declared, *ending)));
    }
  }
  return {};
}

}  // namespace elvast::memory
