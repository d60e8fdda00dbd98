#pragma once
// Small mapping, filtering and lookup steps that operations of several
// subsystems run over their lists. Each promises exactly the rule stated;
// none keeps state, and none fails unless its lookup does.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace elvast {

// The first id, in list order, whose record exists (`exists(id)` gives
// expected<bool, E>); a lookup failure ends the search with it.
template <class Exists>
auto first_existing_record(const std::vector<std::string>& ids, Exists exists)
    -> std::expected<std::optional<std::string>, typename decltype(exists(ids.front()))::error_type> {
  for (const auto& id : ids) {
    auto found = exists(id);
    if (!found) return std::unexpected(std::move(found).error());
    if (*found) return id;
  }
  return std::nullopt;
}

// The ids of the agents whose name, in lower case, contains `search` (already lower case).
template <class Agent, class IdOf, class NameOf>
std::vector<std::string> agents_matching_search(const std::vector<Agent>& agents, std::string_view search, IdOf id_of,
                                                NameOf name_of) {
  std::vector<std::string> ids;
  for (const auto& agent : agents) {
    if (lower_case(name_of(agent)).find(search) != std::string::npos) ids.push_back(std::string(id_of(agent)));
  }
  return ids;
}


// Every item whose name is set and whose state is neither "canceled" nor "failed".
template <class Job, class StateOf, class NameOf>
std::vector<std::string> names_of_jobs_in_flight(const std::vector<Job>& jobs, StateOf state_of, NameOf name_of) {
  std::vector<std::string> names;
  for (const auto& job : jobs) {
    // Held as whatever the accessor gives: a view of a string it returns by
    // value would dangle.
    const auto& state = state_of(job);
    if (state == "canceled" || state == "failed") continue;
    if (const std::optional<std::string>& name = name_of(job)) names.push_back(*name);
  }
  return names;
}

// Sets "origin" to "agent preparation" on every entry that is an object.
void mark_prepared_sources(std::vector<Json>& sources);

// The decoded values of every query pair whose decoded name equals `name`, in order.
std::vector<std::string> query_param_values(std::string_view query, std::string_view name);

// For every event whose "kind" is the text "check": a copy of its "data" (null when absent).
Json check_results(const std::vector<Json>& events);
// The object's members except "id", "createdAt", "updatedAt" and "revision".
Json data_record_fields(const Json& object);
// Each collection as {"name": text, "records": number}, in name order.
Json collection_counts(const std::map<std::string, std::uint64_t>& counts);
// For each value: its "id" when that is text, else "".
std::vector<std::string> ids_of_values(const std::vector<Json>& values);
// For each value: prefix + "- [[" + its "title" when text + "]]".
std::vector<std::string> linked_record_lines(const std::vector<Json>& values, std::string_view prefix);
// Each (id, revision) as {"id", "revision"}.
Json tool_call_results(const std::vector<std::pair<std::string, std::string>>& changed);
// Each stored text parsed; a text that does not parse becomes null in its place.
Json activity_documents(const std::vector<std::string>& texts);

// Script statements: each trimmed, trailing ";" removed, trimmed again; empty ones dropped.
std::vector<std::string> command_statements(const std::vector<std::string>& pieces);
// The arguments with "--remote-debugging-port=<n>" moved to n + 1 (n below 65535;
// an optional "+", then digits); everything else copied unchanged.
std::vector<std::string> shift_debugging_port(const std::vector<std::string>& arguments);

}  // namespace elvast
