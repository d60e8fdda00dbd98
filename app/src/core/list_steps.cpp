/*
 * Turns lists and JSON values into new lists or objects in a single pass, keeping no state between
 * calls. Unfitting input is treated in two ways: filters leave the item out, while mappings keep
 * its place with null or empty text, so their results line up index by index with the input.
 * mark_prepared_sources is the exception that changes its argument in place.
 */
#include "core/list_steps.h"

#include <charconv>

#include "core/form_urlencoded.h"
#include "core/json_member.h"
#include "core/json_reader.h"

namespace elvast {

void mark_prepared_sources(std::vector<Json>& sources) {
  for (auto& source : sources) {
    // Indexing by key throws on a text or number and turns null into an object, so the type is
    // tested first.
    if (source.is_object()) source["origin"] = "agent preparation";
  }
}

std::vector<std::string> query_param_values(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  for (auto& [key, value] : parse_form_urlencoded(query)) {
    // Names are compared after decoding: the query "x+y=%41" asked for "x y" gives "A".
    if (key == name) values.push_back(std::move(value));
  }
  return values;
}

Json check_results(const std::vector<Json>& events) {
  Json results = Json::array();
  for (const auto& event : events) {
    // value() throws on anything but an object, so the type test must come first.
    if (!event.is_object() || event.value("kind", Json()) != "check") continue;
    results.push_back(event.value("data", Json()));
  }
  return results;
}

Json data_record_fields(const Json& object) {
  Json fields = Json::object();
  if (!object.is_object()) return fields;
  for (const auto& [key, value] : object.items()) {
    if (key != "id" && key != "createdAt" && key != "updatedAt" && key != "revision") fields[key] = value;
  }
  return fields;
}

Json collection_counts(const std::map<std::string, std::uint64_t>& counts) {
  Json collections = Json::array();
  // A std::map iterates in key order, which is what puts the collections in name order.
  for (const auto& [name, records] : counts) collections.push_back(Json{{"name", name}, {"records", records}});
  return collections;
}

namespace {
std::string text_member_or_empty(const Json& value, std::string_view key) {
  // A null pointer stands for an absent member, one that is not text, and a value that is not an
  // object.
  const auto* text = json_text_member(value, key);
  return text ? *text : std::string();
}
}  // namespace

std::vector<std::string> ids_of_values(const std::vector<Json>& values) {
  std::vector<std::string> ids;
  for (const auto& value : values) ids.push_back(text_member_or_empty(value, "id"));
  return ids;
}

std::vector<std::string> linked_record_lines(const std::vector<Json>& values, std::string_view prefix) {
  std::vector<std::string> lines;
  for (const auto& value : values) lines.push_back(std::string(prefix) + "- [[" + text_member_or_empty(value, "title") + "]]");
  return lines;
}

Json tool_call_results(const std::vector<std::pair<std::string, std::string>>& changed) {
  Json results = Json::array();
  for (const auto& [id, revision] : changed) results.push_back(Json{{"id", id}, {"revision", revision}});
  return results;
}

Json activity_documents(const std::vector<std::string>& texts) {
  Json documents = Json::array();
  for (const auto& text : texts) documents.push_back(read_json(text).value_or(Json()));
  return documents;
}

std::vector<std::string> command_statements(const std::vector<std::string>& pieces) {
  std::vector<std::string> statements;
  for (const auto& piece : pieces) {
    std::string statement = trim_unicode(piece);
    while (!statement.empty() && statement.back() == ';') statement.pop_back();
    // Removing the ";" can expose blanks that stood before it: "x ;" becomes "x " and then "x".
    statement = trim_unicode(statement);
    if (!statement.empty()) statements.push_back(std::move(statement));
  }
  return statements;
}

std::vector<std::string> shift_debugging_port(const std::vector<std::string>& arguments) {
  constexpr std::string_view kPortFlag = "--remote-debugging-port=";
  std::vector<std::string> shifted;
  for (const auto& argument : arguments) {
    std::string_view rest(argument);
    std::uint16_t port = 0;
    bool is_port = rest.starts_with(kPortFlag);
    if (is_port) {
      rest.remove_prefix(kPortFlag.size());
      // from_chars accepts no leading plus, so one is removed here; a second one makes the parse
      // fail.
      if (rest.starts_with('+')) rest.remove_prefix(1);
      auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
      // The number must fill the whole rest, which rejects "9x", and stay below 65535 so that
      // adding 1 still gives a port.
      is_port = !rest.empty() && error == std::errc() && end == rest.data() + rest.size() && port < 65535;
    }
    // The number is written afresh, so "+80" comes out as "81" without its plus.
    shifted.push_back(is_port ? std::string(kPortFlag) + std::to_string(port + 1) : argument);
  }
  return shifted;
}

}  // namespace elvast
