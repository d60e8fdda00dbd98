/*
 * Decides whether the prepared disk image may be used, by comparing its SHA-256 digest with the
 * one in the manifest beside it. The manifest's fields are checked first, and the disk is read
 * only once they all hold. Each failure on the way returns the same result: the expected disk path
 * with ready left false.
 */
#include "devices/hyperv/sandbox_image.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>

#include "core/hex.h"
#include "core/json_reader.h"
#include "devices/hyperv/capability_probe.h"

namespace elvast::devices {
namespace {

// The digest of a file read 64 KiB at a time; empty when it cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::array<char, 65'536> buffer{};
  // The last short read sets the stream's fail state but still reports its bytes: a file of
  // 100,000 bytes is hashed as 65,536 and then 34,464.
  while (in) {
    in.read(buffer.data(), buffer.size());
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets eof and fail but not bad, so this singles out a real read error, whose
  // digest would cover only part of the file.
  const bool failed = in.bad();
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  if (failed) return {};
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

// A missing key and a value that is not a string both give false and leave the target unchanged.
bool text_member(const Json& object, std::string_view key, std::string& into) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  into = found->get<std::string>();
  return true;
}

}  // namespace

ImageCheck check_sandbox_image(const std::filesystem::path& images_folder) {
  const auto folder = images_folder / kHypervImageVersion;
  ImageCheck check{folder / "disk.vhdx", false};
  std::ifstream in(folder / "manifest.json", std::ios::binary);
  if (!in) return check;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // PowerShell's UTF-8 writes a byte-order mark
  auto manifest = read_json(text);
  if (!manifest || !manifest->is_object()) return check;
  std::string version, arch, sha256, verified;
  if (!text_member(*manifest, "version", version) || version != kHypervImageVersion ||
      !text_member(*manifest, "arch", arch) || arch != "x86_64" || !text_member(*manifest, "sha256", sha256) ||
      sha256.size() != 64 || !text_member(*manifest, "verified", verified) || verified.empty() ||
      sha256.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return check;
  }
  // An unreadable disk gives an empty digest, which cannot equal the 64 characters required above.
  check.ready = file_sha256_hex(check.disk) == sha256;
  return check;
}

}  // namespace elvast::devices
