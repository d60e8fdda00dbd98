/*
 * Reading a stream goes through one buffer: append() adds raw bytes to held_, and next() tries to
 * cut one reply from its front. Bytes leave held_ only once a whole reply, head and payload, is
 * there, so a caller appends, then calls next() until it stops giving replies. After a break
 * nothing is erased, so another call meets the same bytes and breaks again. The percent coding is
 * separate and keeps no state.
 */
#include "devices/protocol/guest_wire.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kOversized = "The sandbox sent an oversized response.";

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // A run of spaces gives no empty words, because a word is kept only where the space lies beyond
  // the start.
  while (start <= line.size()) {
    const auto space = std::min(line.find(' ', start), line.size());
    if (space > start) words.emplace_back(line.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

// "+<digits>", stopping before the value could pass the limit.
std::optional<std::size_t> payload_length(std::string_view marker) {
  if (!marker.starts_with('+') || marker.size() < 2) return std::nullopt;
  std::size_t value = 0;
  for (char c : marker.substr(1)) {
    // The limit is tested before each digit is added, so the value cannot overflow but can still
    // end above the limit. "+1048577" holds 104857 before its last digit, passes here and is
    // refused by next().
    if (c < '0' || c > '9' || value > kReplyPayloadLimit) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

GuestReplyCutter::Step GuestReplyCutter::next() {
  // The head limit holds however the stream was split: a head that came in
  // one piece with its newline is measured as one still arriving would be.
  const auto newline = held_.find('\n');
  if (std::min(newline, held_.size()) > kReplyHeadLimit) return Broken{std::string(kOversized)};
  if (newline == std::string::npos) return NeedMore{};
  std::vector<std::string> words = split_words(std::string_view(held_).substr(0, newline));
  std::uint64_t sequence = 0;
  const auto [number_end, number_error] =
      words.empty() ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                    : std::from_chars(words[0].data(), words[0].data() + words[0].size(), sequence);
  // With no words the error is already set, so words[0] is not touched. A number followed by
  // anything else or too large for 64 bits is refused too.
  const bool numbered = number_error == std::errc() && number_end == words[0].data() + words[0].size();
  if (!numbered) return Broken{"The sandbox sent an unexpected response."};
  if (words.size() < 2 || (words[1] != "OK" && words[1] != "ERR")) {
    return Broken{"The sandbox sent an unsupported response."};
  }
  GuestReply reply;
  reply.sequence = words[0];
  reply.ok = words[1] == "OK";
  reply.fields.assign(words.begin() + 2, words.end());
  std::size_t payload = 0;
  if (reply.ok && !reply.fields.empty() && reply.fields.back().starts_with('+')) {
    const auto length = payload_length(reply.fields.back());
    if (!length || *length > kReplyPayloadLimit) return Broken{"The sandbox sent an oversized payload."};
    payload = *length;
    reply.fields.pop_back();
  }
  // The head is parsed again on the next call. "2 OK a b +5" has its newline at 11, so 17 bytes
  // must be held before the reply is cut.
  if (held_.size() < newline + 1 + payload) return NeedMore{};
  reply.payload = held_.substr(newline + 1, payload);
  held_.erase(0, newline + 1 + payload);
  return reply;
}

std::string channel_percent_encode(std::string_view text) {
  if (text.empty()) text = "/";
  std::string encoded;
  // Unsigned, so that a byte above 0x7F is written as two digits and not as a negative number.
  for (unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (kept) {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

std::string channel_percent_decode(std::string_view text) {
  std::string bytes;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return to_valid_utf8(bytes);
}

}  // namespace elvast::devices
