#pragma once
// The fixed orders the system puts its lists in. Texts compare by their UTF-8
// bytes (std::string's own order: no locale, no case folding, a proper prefix
// first), and every sort is stable, so equal keys keep their collected order.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace elvast {

// Stable sort by a key made from each element (compared with <); the key is
// computed once per element.
template <class T, class KeyOf>
void stable_sort_by_key(std::vector<T>& items, KeyOf key_of) {
  using Key = std::decay_t<decltype(key_of(items.front()))>;
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& [key, index] : keys) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

// Record graph: newest `updatedAt` first; records without it after all others.
void sort_newest_updated_first(std::vector<Json>& records);
// Point-in-time view: `position` ascending; records without it first.
void sort_by_position(std::vector<Json>& records);
// Run notes: `props.endedAt`, then `createdAt`, both ascending; missing counts as "".
void sort_run_notes(std::vector<Json>& notes);
// Child environments: by name, then by value.
void sort_environment(std::vector<std::pair<std::string, std::string>>& variables);
// Paths collected from a returned folder: shortest text first.
void sort_shortest_first(std::vector<std::string>& paths);
// Model catalogue entries (id, label): by the second text, descending.
void sort_by_second_descending(std::vector<std::pair<std::string, std::string>>& entries);
// Canvas cards that name a record, in the order an agent's context works
// through them: by rank ((order, 0) with an integer `order`, else (y, 1), else
// (0, 1)), then `y`, then `x` (absent before present), then `id` text.
// Members count as integers only when written without fraction or exponent.
bool compare_canvas_cards(const Json& a, const Json& b);

// Records of a sync pass: shallower first, then by position text.
struct SyncOrderKey {
  std::uint64_t depth = 0;
  std::string position;  // the record's `position` when a string, else ""
};
bool compare_sync_records(const SyncOrderKey& a, const SyncOrderKey& b);

// Version file-tree entries: folders before everything else, then by name.
template <class Entry, class IsFolder, class NameOf>
void sort_folders_first(std::vector<Entry>& entries, IsFolder is_folder, NameOf name_of) {
  stable_sort_by_key(entries, [&](const Entry& e) { return std::pair(!is_folder(e), std::string(name_of(e))); });
}
// Rows of an opened record tree: by depth among the loaded rows, then by
// position (sorted by position first, then stably by depth).
template <class Row, class DepthOf, class PositionOf>
void sort_tree_rows(std::vector<Row>& rows, DepthOf depth_of, PositionOf position_of) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return position_of(a) < position_of(b); });
  stable_sort_by_key(rows, [&](const Row& r) { return depth_of(r); });
}

}  // namespace elvast
