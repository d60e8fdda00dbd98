#include "core/record_order.h"

#include "core/json_member.h"

namespace elvast {

void sort_newest_updated_first(std::vector<Json>& records) {
  // Present keys before absent ones; among present ones the larger text first.
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    const auto* left = json_text_member(a, "updatedAt");
    const auto* right = json_text_member(b, "updatedAt");
    if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
    return *left > *right;
  });
}

void sort_by_position(std::vector<Json>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    const auto* left = json_text_member(a, "position");
    const auto* right = json_text_member(b, "position");
    if (left == nullptr || right == nullptr) return left == nullptr && right != nullptr;
    return *left < *right;
  });
}

void sort_run_notes(std::vector<Json>& notes) {
  stable_sort_by_key(notes, [](const Json& note) {
    const auto* ended = note.is_object() && note.contains("props") ? json_text_member(note["props"], "endedAt") : nullptr;
    const auto* created = json_text_member(note, "createdAt");
    return std::pair(ended ? *ended : std::string(), created ? *created : std::string());
  });
}

void sort_environment(std::vector<std::pair<std::string, std::string>>& variables) {
  std::stable_sort(variables.begin(), variables.end());
}

void sort_shortest_first(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
}

void sort_by_second_descending(std::vector<std::pair<std::string, std::string>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

}  // namespace elvast
