/*
 * Keeps a map of target names to secrets as one sealed JSON document. A lookup unseals the file
 * afresh and picks out one name, so nothing is cached between calls. Writing and removing share
 * one path, which takes the lock before it reads the entries, so that two writers cannot lose each
 * other's update. The entry functions at the end work out the file, the sealer and the target
 * name, and leave the rest to the store.
 */
#include "platform/credential_store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/atomic_file.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "platform/lock_file.h"
#include "platform/unique_fd.h"

namespace elvast {
namespace {

// A document with another number, or with none, is refused on reading, and the next write then
// moves it aside. Raising this number therefore gives up the existing stores unless reading learns
// the old form.
constexpr int kStoreVersion = 1;
// Far above any sign-in; keeps a planted huge file from being read into memory.
constexpr std::uintmax_t kMaxStoreBytes = 16 << 20;

std::string store_error(const std::filesystem::path& file, std::string_view problem) {
  return fmt::format("The credential store {} {}", file.string(), problem);
}

// The entries of the store; an absent file is an empty store.
Result<Json, std::string> read_entries(const std::filesystem::path& file, const Sealer& sealer) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.valid()) {
    // Only a missing file counts as empty. Were other failures treated so, the next write would
    // replace a store full of secrets with a single entry.
    if (errno == ENOENT) return Json::object();
    return std::unexpected(store_error(file, fmt::format("could not be read ({}).", system_error_text(errno))));
  }
  std::string sealed;
  char buffer[16384];
  for (;;) {
    auto count = fd.read_some(buffer);
    if (!count) return std::unexpected(store_error(file, fmt::format("could not be read ({}).", count.error())));
    if (*count == 0) break;
    sealed.append(buffer, *count);
    // Checked after each piece, so memory stays within the limit plus one buffer; a file of
    // exactly 16777216 bytes still passes.
    if (sealed.size() > kMaxStoreBytes) return std::unexpected(store_error(file, "is too large."));
  }
  auto plain = sealer.unseal(sealed);
  if (!plain) return std::unexpected(store_error(file, fmt::format("cannot be opened: {}", plain.error().message)));
  auto document = read_json(*plain);
  // The object test has to come first, since the lookups after it need an object. A missing
  // version reads as null, which differs from 1.
  if (!document || !document->is_object() || document->value("version", Json()) != kStoreVersion ||
      !document->contains("entries") || !(*document)["entries"].is_object()) {
    return std::unexpected(store_error(file, "is not a credential store."));
  }
  // One entry that is not a string refuses the whole store, so read can take any entry as a
  // string.
  for (const auto& [target, secret] : (*document)["entries"].items()) {
    if (!secret.is_string()) return std::unexpected(store_error(file, "is not a credential store."));
  }
  return std::move((*document)["entries"]);
}

Result<void, std::string> check_target(std::string_view target) {
  if (target.empty() || !is_valid_utf8(target)) return std::unexpected(std::string("A credential name must be UTF-8 text."));
  return {};
}

}  // namespace

CredentialStore::CredentialStore(std::filesystem::path file, Sealer sealer)
    : file_(std::move(file)), sealer_(std::move(sealer)) {}

Result<std::optional<std::string>, std::string> CredentialStore::read(std::string_view target) const {
  if (auto checked = check_target(target); !checked) return std::unexpected(checked.error());
  auto entries = read_entries(file_, sealer_);
  if (!entries) return std::unexpected(entries.error());
  auto found = entries->find(std::string(target));
  if (found == entries->end()) return std::nullopt;
  return found->get<std::string>();
}

Result<void, std::string> CredentialStore::write(std::string_view target, std::string_view secret) const {
  // Checked before change, so a refused secret creates no folder and takes no lock.
  if (!is_valid_utf8(secret)) return std::unexpected(std::string("A credential must be UTF-8 text."));
  return change(target, secret);
}

Result<void, std::string> CredentialStore::remove(std::string_view target) const {
  return change(target, std::nullopt);
}

// A value in secret stores it, even an empty one; nullopt erases the target.
Result<void, std::string> CredentialStore::change(std::string_view target,
                                                  std::optional<std::string_view> secret) const {
  if (auto checked = check_target(target); !checked) return std::unexpected(checked.error());
  auto folder = file_.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(store_error(file_, fmt::format("could not be saved ({}).", error.message())));

  // The lock is a file of its own because the store is replaced by a new file on each save, and a
  // lock on the old one would hold nobody back.
  auto lock = wait_lock_file(folder / (file_.filename().string() + ".lock"));
  if (!lock) return std::unexpected(store_error(file_, fmt::format("could not be locked ({}).", lock.error().message)));
  auto entries = read_entries(file_, sealer_);
  if (!entries) {
    if (!secret) return {};  // nothing readable to remove
    auto aside = file_;
    // The unreadable file is renamed, giving for example
    // "credentials.sealed.damaged-1700000000000". If that fails, the write stops with the read
    // error and the file stays in place.
    aside += fmt::format(".damaged-{}", system_now_ms());
    std::filesystem::rename(file_, aside, error);
    if (error) return std::unexpected(entries.error());
    entries = Json::object();
  }
  if (secret) {
    (*entries)[std::string(target)] = std::string(*secret);
  } else if (entries->erase(std::string(target)) == 0) {
    // Nothing was erased, so the file is not sealed and written again.
    return {};
  }
  Json document = {{"entries", std::move(*entries)}, {"version", kStoreVersion}};
  auto text = write_json(document);
  if (!text) return std::unexpected(store_error(file_, "could not be saved."));
  auto sealed = sealer_.seal(*text);
  // Wipes the plain text before its memory is released, and ahead of the error check so that a
  // failed sealing leaves none either.
  OPENSSL_cleanse(text->data(), text->size());
  if (!sealed) return std::unexpected(store_error(file_, fmt::format("could not be sealed ({}).", sealed.error().message)));
  auto written = write_file_atomically(file_, *sealed, 0600);
  if (!written) return std::unexpected(store_error(file_, fmt::format("could not be saved ({}).", written.error().message)));
  return {};
}

Result<CredentialStore, std::string> open_user_credential_store(std::string_view application_id,
                                                                const EnvironmentLookup& environment) {
  auto data = local_data_folder(application_id, environment);
  if (!data) return std::unexpected(data.error());
  auto sealer = open_user_sealer(application_id, environment);
  if (!sealer) return std::unexpected(sealer.error());
  return CredentialStore(*data / "credentials.sealed", std::move(*sealer));
}

std::optional<std::string> CredentialEntry::get_text() const {
  // A failed read and a missing entry both end as nullopt; read on the store tells them apart.
  auto text = store_.read(target_);
  if (!text) return std::nullopt;
  return *text;
}

Result<void, std::string> CredentialEntry::set_text(std::string_view text) const { return store_.write(target_, text); }

Result<void, std::string> CredentialEntry::delete_entry() const { return store_.remove(target_); }

Result<CredentialEntry, std::string> open_credential_entry(std::string_view service, std::string_view user,
                                                           const EnvironmentLookup& environment) {
  auto store = open_user_credential_store(service, environment);
  if (!store) return std::unexpected(store.error());
  // The service both chooses the folder and starts the name: "app.id" and "client-session" give
  // the target "app.id/client-session".
  return CredentialEntry(std::move(*store), fmt::format("{}/{}", service, user));
}

}  // namespace elvast
