#pragma once
// The replies of a sandbox's control channel as the guest writes them: a head
// line "<sequence> OK [field...] [+<length>]" or "<sequence> ERR <word...>",
// then, after a "+<length>" field, exactly that many payload bytes. The
// cutter takes the stream in whatever pieces the socket gives and hands back
// whole replies, so the reader thread and the tests share one reading.
// Paths travel percent-encoded.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace elvast::devices {

inline constexpr std::size_t kReplyHeadLimit = 8'192;
inline constexpr std::size_t kReplyPayloadLimit = 1 << 20;

struct GuestReply {
  std::string sequence;
  bool ok = false;
  std::vector<std::string> fields;  // OK: the fields; ERR: the word
  std::string payload;
  bool operator==(const GuestReply&) const = default;
};

class GuestReplyCutter {
 public:
  struct NeedMore {};
  // The stream broke the protocol; the sentence says how. Nothing after it is read.
  struct Broken {
    std::string why;
  };
  using Step = std::variant<NeedMore, GuestReply, Broken>;

  void append(std::string_view bytes) { held_.append(bytes); }
  // The next whole reply of what was appended, NeedMore until one is whole,
  // or Broken.
  Step next();

 private:
  std::string held_;
};

// Paths and words on the wire: "%" and two upper-case hex digits for every
// byte but letters, digits, "-", "." and "_"; the empty path goes as "/".
// Decoding turns bytes that are then not UTF-8 into U+FFFD.
std::string channel_percent_encode(std::string_view text);
std::string channel_percent_decode(std::string_view text);

}  // namespace elvast::devices
