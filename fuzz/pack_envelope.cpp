// A game pack's signed envelope and the manifest inside it: the envelope as
// the content server sends it, and the manifest bytes once a trusted key has
// signed them, so the manifest reader sees what only a signed pack reaches.
#include "fuzz_input.h"
#include "games/pack/envelope.h"
#include "games/pack/pack_manifest.h"
#include "games/pack/test_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const elvast::testing::TestSigner signer;
  static const std::vector<elvast::TrustedKey> keys{{signer.key_id(), signer.public_key()}};
  const auto text = elvast::fuzz::as_text(data, size);

  if (auto envelope = elvast::read_envelope(text)) {
    (void)elvast::verify_envelope(keys, *envelope);
    (void)elvast::envelope_text(*envelope);
  }
  auto manifest = elvast::read_signed_manifest(keys, signer.envelope(text));
  if (manifest) {
    (void)elvast::check_manifest(*manifest, elvast::PackTarget{"room", "4.7", 1});
    (void)elvast::is_pack_file_name(manifest->file);
  }
  return 0;
}
