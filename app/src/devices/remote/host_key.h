#pragma once
// One key read from an OpenSSH public-key line (type, blob, comment) or a
// known-hosts / ssh-keyscan line (host pattern, type, blob).
#include <optional>
#include <string>
#include <string_view>

namespace elvast::devices {

struct HostKey {
  std::string kind;         // the key type token as written, such as ssh-ed25519
  std::string fingerprint;  // "SHA256:" and the unpadded base64 of the blob's digest
  std::string line;         // the input line trimmed

  bool operator==(const HostKey&) const = default;
};

// None when the line holds no key: too few tokens, or a blob with a
// character outside the standard base64 alphabet before its first "=".
std::optional<HostKey> parse_host_key_line(std::string_view line);

// The key type and blob tokens of a parsed line, skipping a host pattern.
struct KeyTokens {
  std::string kind;
  std::string blob;
};
std::optional<KeyTokens> key_tokens(std::string_view line);

}  // namespace elvast::devices
