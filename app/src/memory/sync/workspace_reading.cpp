#include "memory/sync/workspace_reading.h"

#include <vector>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/schema/record_type.h"

namespace elvast::memory {
namespace {

struct FolderToList {
  std::string id;
  std::optional<std::string> parent_id;  // of the folder's items
  std::uint64_t depth = 0;               // of the folder's items
};

std::expected<void, ApiError> fetch_workspace_record(WorkspaceClient& client, const std::string& id,
                                                     const std::optional<std::string>& parent_id, std::uint64_t depth,
                                                     WorkspaceRecords& table);

std::expected<void, ApiError> collect_workspace_tree(WorkspaceClient& client, const Json& object,
                                                     const std::optional<std::string>& parent_id, std::uint64_t depth,
                                                     WorkspaceRecords& table) {
  WorkspaceRecord record = read_workspace_record(object, parent_id, depth);
  const std::string id = record.id;
  table.insert_or_assign(id, std::move(record));
  const Json& children = json_member(object, "children");
  if (!children.is_array()) return {};
  for (const Json& child : children) {
    const std::string* type = json_text_member(child, "type");
    if (type && is_block_type(*type)) {
      TRY(collect_workspace_tree(client, child, id, depth + 1, table));
    } else {
      TRY(fetch_workspace_record(client, answer_text(child, "id"), id, depth + 1, table));
    }
  }
  return {};
}

std::expected<void, ApiError> fetch_workspace_record(WorkspaceClient& client, const std::string& id,
                                                     const std::optional<std::string>& parent_id, std::uint64_t depth,
                                                     WorkspaceRecords& table) {
  const WorkspaceAnswer answer = TRY(client.request_json("GET", fmt::format("records/{}", id), std::nullopt, std::nullopt));
  if (answer.status != 200) {
    return std::unexpected(api_error(answer.status, answer_error(answer.value, "A workspace record could not be read.")));
  }
  return collect_workspace_tree(client, answer.value, parent_id, depth, table);
}

std::expected<void, ApiError> list_folder(WorkspaceClient& client, const FolderToList& folder,
                                          std::vector<FolderToList>& stack, WorkspaceRecords& table) {
  const std::string first = fmt::format("records?scope={}&sort=created&dir=asc&limit=200", folder.id);
  std::optional<std::string> cursor;
  do {
    const std::string path = cursor ? fmt::format("{}&after={}", first, *cursor) : first;
    const WorkspaceAnswer answer = TRY(client.request_json("GET", path, std::nullopt, std::nullopt));
    if (answer.status != 200) {
      return std::unexpected(api_error(answer.status, answer_error(answer.value, "The workspace could not be read.")));
    }
    const Json& items = json_member(answer.value, "records");
    if (items.is_array()) {
      for (const Json& item : items) {
        const std::string id = answer_text(item, "id");
        const std::string* type = json_text_member(item, "type");
        if (type && *type == "folder") {
          // A folder's listed body is never compared, and its contents come
          // only from its own listing.
          Json copy = item;
          copy["body"] = "";
          table.insert_or_assign(id, read_workspace_record(copy, folder.parent_id, folder.depth));
          stack.push_back(FolderToList{id, id, folder.depth + 1});
        } else {
          TRY(fetch_workspace_record(client, id, folder.parent_id, folder.depth, table));
        }
      }
    }
    const std::string* next = json_text_member(answer.value, "nextCursor");
    cursor = next ? std::optional<std::string>(*next) : std::nullopt;
  } while (cursor);
  return {};
}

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
  WorkspaceRecords table;
  std::vector<FolderToList> stack{FolderToList{std::string(root_id), std::nullopt, 0}};
  std::size_t listed = 0;
  while (!stack.empty()) {
    const FolderToList folder = std::move(stack.back());
    stack.pop_back();
    if (++listed > kMaxWorkspaceFolderListings) {
      return std::unexpected(api_error(413, "The workspace folder is too large to connect at once."));
    }
    TRY(list_folder(client, folder, stack, table));
  }
  return table;
}

}  // namespace elvast::memory
