/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a 32-byte key kept in a file.
 * `Sealer::open` makes the key file when nothing is there and then reads it through the same
 * checks in either case, so a new key and an old one take one path into the constructor. `seal`
 * writes header, ciphertext and tag into one string; `unseal` examines the header from front to
 * back before it decrypts. File and cipher failures come back as a `SealError`, which
 * `open_user_sealer` reduces to its sentence.
 */
#include "platform/sealer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/uuid.h"
#include "platform/unique_fd.h"

namespace elvast {
namespace {

constexpr std::string_view kMagic = "ELVS";
constexpr unsigned char kFormatVersion = 1;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 4 + 1 + 8 + 12 = 25 bytes, so the ciphertext starts at offset 25 and a sealed empty string is 25
// + 16 = 41 bytes long.
constexpr std::size_t kHeaderSize = kMagic.size() + 1 + kKeyIdSize + kNonceSize;
constexpr std::size_t kKeySize = 32;
// EVP takes int lengths; content goes through in pieces of this size.
constexpr std::size_t kPieceSize = 1 << 30;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

SealError key_error(const std::filesystem::path& path, std::string_view problem) {
  return {SealError::Kind::key, fmt::format("The sealing key {} {}", path.string(), problem)};
}

SealError crypto_error() { return {SealError::Kind::crypto, "The sealing library failed."}; }

// The checks run on the open descriptor and not on the path, so the file examined is the file
// read. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
std::expected<std::array<unsigned char, kKeySize>, SealError> read_key_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(key_error(path, fmt::format("could not be read ({}).", system_error_text(errno))));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::unexpected(key_error(path, "is not a regular file."));
  }
  // Like a private SSH key: a key others could read protects nothing.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return std::unexpected(key_error(path, "is open to other users; it must belong to this user with mode 600."));
  }
  std::array<unsigned char, kKeySize> key{};
  // Asking for one byte beyond the key tells a longer file from a right one: 31 bytes fail the
  // first count, 33 bytes give a second count of 1.
  char extra = 0;
  auto count = fd.read_some({reinterpret_cast<char*>(key.data()), key.size()});
  auto more = fd.read_some({&extra, 1});
  if (!count || *count != kKeySize || !more || *more != 0) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(key_error(path, "is damaged (it must hold exactly 32 bytes)."));
  }
  return key;
}

// Writes a fresh key to a private temporary file and links it to `path`. link
// never replaces: when another process was first, its key stays and is used.
std::expected<void, SealError> create_key_file(const std::filesystem::path& path) {
  auto failed = [&](int error) {
    return std::unexpected(key_error(path, fmt::format("could not be created ({}).", system_error_text(error))));
  };
  auto folder = path.parent_path();
  std::error_code ignored;
  // The folders above get the default mode; only the last one is made with 0700. An error here can
  // be ignored because the mkdir below then fails and reports it. A last folder that already
  // exists is taken as it is.
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);

  // It lies in the key's own folder because a hard link cannot cross file systems.
  auto temporary = folder / fmt::format(".{}.{}.tmp", path.filename().string(), new_uuid_simple());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return failed(errno);
  unsigned char key[kKeySize];
  // Synced before the link, so that `path` does not come to name a file whose bytes a crash could
  // still lose.
  bool written = RAND_bytes(key, sizeof key) == 1 &&
                 fd.write_all({reinterpret_cast<const char*>(key), sizeof key}).has_value() && ::fsync(fd.get()) == 0;
  // Saved now, as the calls that follow may change errno.
  int error = errno;
  OPENSSL_cleanse(key, sizeof key);
  fd.reset();
  if (written && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    written = false;
    error = errno;
  }
  ::unlink(temporary.c_str());
  if (!written) return failed(error);
  // Syncing the folder makes the new name last through a crash too. A failure is ignored, since
  // the key is already in place.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

}  // namespace

std::expected<Sealer, SealError> Sealer::open(const std::filesystem::path& key_file) {
  std::error_code error;
  // symlink_status looks at a link itself, so a dangling link counts as present: no key is made,
  // and the read then refuses it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(key_file, error))) {
    auto created = create_key_file(key_file);
    if (!created) return std::unexpected(created.error());
  }
  // Read back even when just created: if another process linked its key first, this gives that key
  // and not the one generated here.
  auto key = read_key_file(key_file);
  if (!key) return std::unexpected(key.error());
  Sealer sealer(*key);
  OPENSSL_cleanse(key->data(), key->size());
  return sealer;
}

// Keeps the first 8 bytes of a SHA-256 over label and key, so one key gives the same identifier in
// every process.
Sealer::Sealer(const Key& key) : key_(key) {
  // The identifier names the key without revealing it: a hash under its own label.
  static constexpr std::string_view kLabel = "elvast seal key id";
  std::string input(kLabel);
  input.append(reinterpret_cast<const char*>(key.data()), key.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A constructor has no error to return, and going on would put a wrong identifier into every
  // header.
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  OPENSSL_cleanse(input.data(), input.size());
  std::copy_n(digest, kKeyIdSize, key_id_.begin());
}

// Sealers may be copied and each copy holds the key, so each wipes its own.
Sealer::~Sealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::expected<std::string, SealError> Sealer::seal(std::string_view plain) const {
  std::string sealed(kHeaderSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::memcpy(out, kMagic.data(), kMagic.size());
  out[kMagic.size()] = kFormatVersion;
  std::copy(key_id_.begin(), key_id_.end(), out + kMagic.size() + 1);
  unsigned char* nonce = out + kHeaderSize - kNonceSize;
  // GCM loses its protection when a nonce repeats under one key, so each call draws a new one and
  // gives up if it cannot.
  if (RAND_bytes(nonce, kNonceSize) != 1) return std::unexpected(crypto_error());

  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  // A null output passes the header as additional authenticated data: the tag covers it, but it
  // stays readable. It must go in before the content.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, out, static_cast<int>(kHeaderSize)) != 1) {
    return std::unexpected(crypto_error());
  }
  unsigned char* cipher = out + kHeaderSize;
  // GCM output is as long as its input, so one offset serves both sides. A text of 2.5 GiB goes
  // through as 1, 1 and 0.5 GiB; an empty one skips the loop and still gets a tag.
  for (std::size_t offset = 0; offset < plain.size(); offset += kPieceSize) {
    int piece = static_cast<int>(std::min(kPieceSize, plain.size() - offset));
    if (EVP_EncryptUpdate(context.get(), cipher + offset, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()) + offset, piece) != 1) {
      return std::unexpected(crypto_error());
    }
  }
  unsigned char* tag = cipher + plain.size();
  // Final adds no ciphertext in this mode but completes the tag, which can be fetched only
  // afterwards.
  if (EVP_EncryptFinal_ex(context.get(), tag, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return std::unexpected(crypto_error());
  }
  return sealed;
}

std::expected<std::string, SealError> Sealer::unseal(std::string_view sealed) const {
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // The magic alone is not enough, because the version byte at offset 4 is read next.
  if (!sealed.starts_with(kMagic) || sealed.size() < kMagic.size() + 1) {
    return std::unexpected(SealError{SealError::Kind::not_sealed, "These bytes were not sealed by Elvast."});
  }
  // Judged before length and identifier, as those are laid out by this format's rules.
  if (in[kMagic.size()] != kFormatVersion) {
    return std::unexpected(SealError{
        SealError::Kind::newer_format,
        fmt::format("These bytes were sealed in a format ({}) that this version of Elvast does not read.",
                    in[kMagic.size()])});
  }
  SealError damaged{SealError::Kind::damaged, "The sealed bytes are damaged or were changed."};
  // Keeps the subtraction for `cipher_size` from wrapping around: 40 bytes are refused here, 41
  // give a size of 0.
  if (sealed.size() < kHeaderSize + kTagSize) return std::unexpected(damaged);
  // Without this comparison a foreign key would show up only as a failed tag and be reported as
  // damage.
  if (!std::equal(key_id_.begin(), key_id_.end(), in + kMagic.size() + 1)) {
    return std::unexpected(SealError{SealError::Kind::other_key,
                                     "These bytes were sealed for another user or computer and cannot be opened here."});
  }
  const unsigned char* nonce = in + kHeaderSize - kNonceSize;
  std::size_t cipher_size = sealed.size() - kHeaderSize - kTagSize;
  const unsigned char* cipher = in + kHeaderSize;
  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, in, static_cast<int>(kHeaderSize)) != 1) {
    return std::unexpected(crypto_error());
  }
  for (std::size_t offset = 0; offset < cipher_size; offset += kPieceSize) {
    int piece = static_cast<int>(std::min(kPieceSize, cipher_size - offset));
    if (EVP_DecryptUpdate(context.get(), out + offset, &length, cipher + offset, piece) != 1) {
      return std::unexpected(crypto_error());
    }
  }
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(cipher + cipher_size, kTagSize, tag.begin());
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  // The tag is checked only here. Until then the decrypted bytes are unproven, so on a mismatch
  // they are wiped and not returned.
  if (EVP_DecryptFinal_ex(context.get(), out + cipher_size, &length) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(damaged);
  }
  return plain;
}

std::expected<std::filesystem::path, std::string> user_seal_key_file(std::string_view application_id,
                                                                     const EnvironmentLookup& environment) {
  auto folder = local_config_folder(application_id, environment);
  if (!folder) return std::unexpected(folder.error());
  return *folder / "seal.key";
}

std::expected<Sealer, std::string> open_user_sealer(std::string_view application_id,
                                                    const EnvironmentLookup& environment) {
  auto key_file = user_seal_key_file(application_id, environment);
  if (!key_file) return std::unexpected(key_file.error());
  auto sealer = Sealer::open(*key_file);
  // Only the sentence is passed on; a caller that must tell the kinds apart needs `Sealer::open`.
  if (!sealer) return std::unexpected(sealer.error().message);
  return *sealer;
}

}  // namespace elvast
