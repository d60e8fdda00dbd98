/*
 * Checks that equal input gives equal pins, different certificates give different ones, and text
 * without a certificate gives none.
 */
#include "hosted/certificate_pin.h"

#include <gtest/gtest.h>

#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

TEST(CertificatePinTest, PinsTheKeyOfAPemCertificateAndNothingElse) {
  const testing::TestCertificate first;
  const testing::TestCertificate second;
  const auto pin = certificate_spki_pin(first.pem());
  ASSERT_TRUE(pin);
  // Base64 writes 4 characters per started group of 3 bytes: 32 bytes make 11 groups, so 44.
  EXPECT_EQ(pin->size(), 44u) << "base64 of 32 bytes";
  EXPECT_EQ(certificate_spki_pin(first.pem()), pin) << "the same key pins the same";
  EXPECT_NE(certificate_spki_pin(second.pem()), pin) << "another key pins differently";
  EXPECT_FALSE(certificate_spki_pin("not a certificate"));
  EXPECT_FALSE(certificate_spki_pin(""));
}

}  // namespace
}  // namespace elvast
