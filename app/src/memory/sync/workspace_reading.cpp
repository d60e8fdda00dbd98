#include "memory/sync/workspace_reading.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/schema/record_type.h"

namespace elvast::memory {
namespace {

// What the walk still has to read: a folder to list page by page, a record to
// fetch by id, or a block the workspace sent inside its page.
struct Pending {
  enum class Kind { folder, record, block } kind;
  std::string id;
  Json block;                            // the block itself, for `block`
  std::optional<std::string> parent_id;  // of the record, or of a folder's items
  std::uint64_t depth = 0;               // of the record, or of a folder's items
};

// The hosted answers are read without trusting their shape: a tree whose
// children name an ancestor, or that nests without end, is refused rather
// than walked for ever.
class WorkspaceWalk {
 public:
  WorkspaceWalk(WorkspaceClient& client, std::string_view root_id) : client_(client) {
    seen_.insert(std::string(root_id));
    pending_.push_back(Pending{Pending::Kind::folder, std::string(root_id), {}, std::nullopt, 0});
  }

  std::expected<WorkspaceRecords, ApiError> run() {
    std::size_t listed = 0;
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      if (next.kind == Pending::Kind::folder) {
        if (++listed > kMaxWorkspaceFolderListings) {
          return std::unexpected(api_error(413, "The workspace folder is too large to connect at once."));
        }
        TRY(list_folder(next));
      } else if (next.kind == Pending::Kind::record) {
        TRY(fetch_record(next));
      } else {
        TRY(take_record(next.block, next.parent_id, next.depth));
      }
    }
    return std::move(table_);
  }

 private:
  std::expected<void, ApiError> enter(const std::string& id, std::uint64_t depth) {
    if (!seen_.insert(id).second) return std::unexpected(api_error(502, kCycle));
    if (depth > kMaxWorkspaceDepth) return std::unexpected(api_error(502, kTooDeep));
    return {};
  }

  // The record into the table, and its children into the walk.
  std::expected<void, ApiError> take_record(const Json& object, const std::optional<std::string>& parent_id,
                                            std::uint64_t depth) {
    WorkspaceRecord record = read_workspace_record(object, parent_id, depth);
    const std::string id = record.id;
    table_.insert_or_assign(id, std::move(record));
    const Json& children = json_member(object, "children");
    if (!children.is_array()) return {};
    for (const Json& child : children) {
      const std::string* type = json_text_member(child, "type");
      const std::string child_id = answer_text(child, "id");
      TRY(enter(child_id, depth + 1));
      if (type && is_block_type(*type)) {
        pending_.push_back(Pending{Pending::Kind::block, child_id, child, id, depth + 1});
      } else {
        pending_.push_back(Pending{Pending::Kind::record, child_id, {}, id, depth + 1});
      }
    }
    return {};
  }

  std::expected<void, ApiError> fetch_record(const Pending& record) {
    const WorkspaceAnswer answer =
        TRY(client_.request_json("GET", workspace_record_path(record.id), std::nullopt, std::nullopt));
    if (answer.status != 200) {
      return std::unexpected(api_error(answer.status, answer_error(answer.value, "A workspace record could not be read.")));
    }
    // The answer must be the record asked for: another id would walk a
    // record that the walk has not entered.
    if (answer_text(answer.value, "id") != record.id) {
      return std::unexpected(api_error(502, "The workspace answered with another record than the one asked for."));
    }
    return take_record(answer.value, record.parent_id, record.depth);
  }

  std::expected<void, ApiError> list_folder(const Pending& folder) {
    const std::string first = fmt::format("records?scope={}&sort=created&dir=asc&limit=200",
                                          percent_encode_query_value(folder.id));
    std::optional<std::string> cursor;
    std::unordered_set<std::string> cursors;
    do {
      const std::string path =
          cursor ? fmt::format("{}&after={}", first, percent_encode_query_value(*cursor)) : first;
      const WorkspaceAnswer answer = TRY(client_.request_json("GET", path, std::nullopt, std::nullopt));
      if (answer.status != 200) {
        return std::unexpected(api_error(answer.status, answer_error(answer.value, "The workspace could not be read.")));
      }
      const Json& items = json_member(answer.value, "records");
      if (items.is_array()) {
        for (const Json& item : items) TRY(take_listed(folder, item));
      }
      const std::string* next = json_text_member(answer.value, "nextCursor");
      cursor = next ? std::optional<std::string>(*next) : std::nullopt;
      // A cursor given again would list the same pages for ever.
      if (cursor && !cursors.insert(*cursor).second) return std::unexpected(api_error(502, kCycle));
    } while (cursor);
    return {};
  }

  std::expected<void, ApiError> take_listed(const Pending& folder, const Json& item) {
    const std::string id = answer_text(item, "id");
    TRY(enter(id, folder.depth));
    const std::string* type = json_text_member(item, "type");
    if (type && *type == "folder") {
      // A folder's listed body is never compared, and its contents come
      // only from its own listing.
      Json copy = item;
      copy["body"] = "";
      table_.insert_or_assign(id, read_workspace_record(copy, folder.parent_id, folder.depth));
      pending_.push_back(Pending{Pending::Kind::folder, id, {}, id, folder.depth + 1});
      return {};
    }
    pending_.push_back(Pending{Pending::Kind::record, id, {}, folder.parent_id, folder.depth});
    return {};
  }

  static constexpr std::string_view kCycle =
      "The workspace's records contain one another in a circle, so this folder cannot be synced.";
  static constexpr std::string_view kTooDeep = "The workspace's records nest too deeply to be synced.";

  WorkspaceClient& client_;
  std::vector<Pending> pending_;
  std::unordered_set<std::string> seen_;
  WorkspaceRecords table_;
};

}  // namespace

std::string answer_error(const Json& value, std::string_view fallback) {
  const std::string* text = json_text_member(value, "error");
  return text ? *text : std::string(fallback);
}

std::string answer_text(const Json& value, std::string_view key) {
  const std::string* text = json_text_member(value, key);
  return text ? *text : std::string();
}

std::expected<WorkspaceRecords, ApiError> read_workspace_records(WorkspaceClient& client, std::string_view root_id) {
  return WorkspaceWalk(client, root_id).run();
}

}  // namespace elvast::memory
