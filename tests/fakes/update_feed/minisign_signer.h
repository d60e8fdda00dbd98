#pragma once
// Signs files the way the update feed's publisher does: a fresh Ed25519 key,
// its minisign public-key file and minisign signature files, each file's
// whole text base64-encoded as the feed and the fixture carry them.
#include <memory>
#include <string>
#include <string_view>

namespace elvast::fakes {

class MinisignSigner {
 public:
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The public-key file ("untrusted comment: ..." and the key line), base64.
  std::string public_key_base64() const;

  // The signature file of `data` with the trusted comment, base64.
  // `prehashed` signs the BLAKE2b-512 of the data ("ED"), else the data ("Ed").
  std::string sign_base64(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// The trusted comment a release is signed with: a timestamp, the file name
// and the version, separated by tabs.
std::string release_trusted_comment(std::string_view file_name, std::string_view version);

}  // namespace elvast::fakes
