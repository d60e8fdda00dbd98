/*
 * Holds the comparisons behind the program's list orders. The sorts reorder a vector in place and
 * are stable, while the two compare functions are handed to a sort by the caller. Members that are
 * missing or of the wrong type are given a fixed place instead of an error. Each comparison must
 * stay a strict ordering, with equal elements answering false both ways, or std::stable_sort has
 * undefined behaviour.
 */
#include "core/record_order.h"

#include <climits>
#include <optional>

#include "core/json_member.h"

namespace elvast {

void sort_newest_updated_first(std::vector<Json>& records) {
  // Present keys before absent ones; among present ones the larger text first.
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    const auto* left = json_text_member(a, "updatedAt");
    const auto* right = json_text_member(b, "updatedAt");
    // With both absent this is false either way round, so the two count as equal and keep their
    // order.
    if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
    return *left > *right;
  });
}

void sort_by_position(std::vector<Json>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    const auto* left = json_text_member(a, "position");
    const auto* right = json_text_member(b, "position");
    // The mirror image of the test in sort_newest_updated_first: here the record without the text
    // goes first.
    if (left == nullptr || right == nullptr) return left == nullptr && right != nullptr;
    return *left < *right;
  });
}

void sort_run_notes(std::vector<Json>& notes) {
  stable_sort_by_key(notes, [](const Json& note) {
    // Checked before the lookup because operator[] on a const Json must not be given a missing
    // key.
    const auto* ended = note.is_object() && note.contains("props") ? json_text_member(note["props"], "endedAt") : nullptr;
    const auto* created = json_text_member(note, "createdAt");
    // A note without an end gets "" and so sorts before every ended note.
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

namespace {

// An integer member: a JSON integer that fits 64 bits (2.0 and 1e3 do not count).
std::optional<std::int64_t> card_integer(const Json& card, std::string_view key) {
  if (!card.is_object()) return std::nullopt;
  auto found = card.find(key);
  if (found == card.end()) return std::nullopt;
  // is_number_integer() is also true for unsigned values, which need the range check below before
  // they are converted.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  // 9223372036854775808 is one above INT64_MAX, so it counts as absent instead of wrapping to a
  // negative number.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  }
  return std::nullopt;
}

// The second number settles ties between the two sources: order 2 gives (2, 0) and goes before y 2
// with (2, 1). A card with neither gets (0, 1), the same rank as y 0.
std::pair<std::int64_t, int> card_rank(const Json& card) {
  if (auto order = card_integer(card, "order")) return {*order, 0};
  if (auto y = card_integer(card, "y")) return {*y, 1};
  return {0, 1};
}

// Absent before present, then smaller first: -1, 0 or 1.
int compare_present(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
  if (!a || *a == *b) return 0;
  return *a < *b ? -1 : 1;
}

// An id that is missing or not a string becomes "", which sorts before any other id.
std::string card_id(const Json& card) {
  if (!card.is_object()) return {};
  auto found = card.find("id");
  return found != card.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool compare_canvas_cards(const Json& a, const Json& b) {
  if (auto ra = card_rank(a), rb = card_rank(b); ra != rb) return ra < rb;
  // Still needed when the rank came from y: a card with neither member ties with y 0 on rank, and
  // goes first here because its y is absent.
  if (int y = compare_present(card_integer(a, "y"), card_integer(b, "y")); y != 0) return y < 0;
  if (int x = compare_present(card_integer(a, "x"), card_integer(b, "x")); x != 0) return x < 0;
  return card_id(a) < card_id(b);
}

bool compare_sync_records(const SyncOrderKey& a, const SyncOrderKey& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  return a.position < b.position;
}

}  // namespace elvast
