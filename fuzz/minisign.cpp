// The minisign key and signature readers on a feed's base64 texts, and the
// check of a signature that reads against a key that reads.
#include "fuzz_input.h"
#include "updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = elvast::fuzz::as_text(data, size);
  // "key\nsignature\ndata": each piece read as the updater reads it.
  const auto first = text.find('\n');
  const auto key_text = text.substr(0, first);
  const auto rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  const auto second = rest.find('\n');
  const auto signature_text = rest.substr(0, second);
  const auto signed_data = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  auto key = elvast::read_minisign_public_key(key_text);
  auto signature = elvast::read_minisign_signature(signature_text.empty() ? key_text : signature_text);
  if (signature) (void)elvast::signed_version(*signature);
  if (key && signature) (void)elvast::verify_minisign(*key, *signature, signed_data);
  return 0;
}
