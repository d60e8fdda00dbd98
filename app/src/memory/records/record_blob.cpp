/*
 * Decides by record type whether a blob is required or refused, and looks a required one up among
 * the ready blobs of the store's account.
 */
#include "memory/records/record_blob.h"

#include <fmt/format.h>

#include "core/try.h"
#include "memory/store/memory_blob.h"

namespace elvast::memory {

std::expected<std::optional<std::string>, ApiError> check_record_blob(const MemoryStore& store,
                                                                      DbConnection& connection, std::string_view type,
                                                                      const Json* value) {
  if (type != "image" && type != "video" && type != "file") {
    // A null pointer and a JSON null both count as no blob here.
    if (value && !value->is_null()) return std::unexpected(api_error(400, "Only images, videos and files carry a blob."));
    return std::nullopt;
  }
  // For these three types the blob is required, so an absent, null or non-string value gets the
  // same 400.
  if (!value || !value->is_string()) {
    return std::unexpected(
        api_error(400, fmt::format("Upload the {} first, then create its record with the blob ID.", type)));
  }
  auto found = TRY(from_database(find_ready_blob(connection, value->get_ref<const std::string&>(), store.account_id())));
  if (!found) return std::unexpected(api_error(404, "Uploaded file not found in your Memory."));
  return std::move(*found);
}

}  // namespace elvast::memory
