/*
 * Turns uploaded bytes and the sender's claims about them into a file on disk and a row that
 * describes it. store_uploaded_file checks size, name and digest first, then writes the file under
 * a path derived from a fresh id, and inserts the row last. A bad name refuses the upload, while a
 * bad type is merely replaced by a general one.
 */
#include "memory/store/uploaded_file.h"

#include <filesystem>
#include <system_error>

#include "core/ascii_case.h"
#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/store/memory_blob.h"

namespace elvast::memory {
namespace {

// Neither '/', ';' nor a space is in the accepted set, so parameters and second slashes fail here.
bool is_type_token(std::string_view part) {
  if (part.empty() || part.size() > 64) return false;
  for (unsigned char c : part) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$&^_.+-").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// The name is only ever shown and sent back, never used on disk; it must
// still be a single line without path separators.
bool is_acceptable_file_name(std::string_view name) {
  // The limit counts characters, not bytes, so 255 two-byte letters still fit.
  std::size_t chars = char_count(name);
  if (chars == 0 || chars > kMaxUploadNameChars) return false;
  for (unsigned char c : name) {
    // Looking at single bytes is enough for UTF-8: the bytes of a multi-byte character are all
    // 0x80 or above and match none of these.
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string upload_content_type(std::string_view declared) {
  std::string lowered = lower_case(trim_unicode(declared));
  auto slash = lowered.find('/');
  // Without a slash, substr(0, npos) takes the whole text and the subtype stays empty, which fails
  // the token test. Both views point into `lowered`, so it must outlive them.
  std::string_view type = std::string_view(lowered).substr(0, slash);
  std::string_view subtype = slash == std::string::npos ? std::string_view() : std::string_view(lowered).substr(slash + 1);
  if (is_type_token(type) && is_type_token(subtype)) return lowered;
  return "application/octet-stream";
}

std::expected<Json, ApiError> store_uploaded_file(MemoryStore& store, std::string_view bytes,
                                                  std::string_view file_name, std::string_view declared_type,
                                                  const std::optional<std::string>& sent_sha256) {
  if (bytes.empty()) return std::unexpected(api_error(400, "Send the file\u2019s bytes."));
  if (bytes.size() > kMaxUploadBytes) {
    return std::unexpected(api_error(413, "Files uploaded to Memory can be at most 32 MiB for now."));
  }
  if (!is_acceptable_file_name(file_name)) {
    return std::unexpected(api_error(400, "Use a file name of up to 255 characters without slashes."));
  }
  const std::string mime = upload_content_type(declared_type);
  const std::string sha256 = sha256_hex(bytes);
  // An absent digest skips this check, but an empty one was sent and never matches.
  if (sent_sha256 && ascii_lower(*sent_sha256) != sha256) {
    return std::unexpected(api_error(400, "The file changed in transit. Send it again."));
  }

  const std::string id = new_uuid_string();
  // The path comes from the new id alone; the sender's file name goes only into the row.
  const std::string key = blob_storage_key(id);
  const std::filesystem::path path = store.files_folder() / key;
  std::error_code failure;
  std::filesystem::create_directories(path.parent_path(), failure);
  if (failure) return std::unexpected(api_error_from_io(failure));
  if (auto written = write_file_atomically(path, bytes); !written) {
    return std::unexpected(file_failure(written.error().message));
  }
  auto blob = insert_blob(store, id, key, static_cast<std::int64_t>(bytes.size()), mime, sha256, file_name);
  // A file without its row could never be found again; it goes with the row.
  if (!blob) std::filesystem::remove(path, failure);
  // When the insert failed, the caller gets its error, even if removing the file failed too.
  return blob;
}

}  // namespace elvast::memory
