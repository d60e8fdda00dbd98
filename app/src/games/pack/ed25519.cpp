#include "games/pack/ed25519.h"

#include <memory>
#include <optional>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace elvast {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

Bn from_decimal(const char* text) {
  BIGNUM* n = nullptr;
  BN_dec2bn(&n, text);
  return Bn(n);
}

// The field, the curve constant and the group order, made once.
struct Curve {
  Bn p = from_decimal("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn d = from_decimal("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  Bn sqrt_minus_one = from_decimal("19681161376707505956807079304988542015446066515923890162744021073123829784752");
  Bn order = from_decimal("7237005577332262213973186563042994240857116359379907606001950938285454250989");
};

const Curve& curve() {
  static const Curve instance;
  return instance;
}

// Little-endian bytes as a number.
Bn from_le(const std::uint8_t* bytes, std::size_t size) { return Bn(BN_lebin2bn(bytes, static_cast<int>(size), nullptr)); }

struct Point {
  Bn x;
  Bn y;
};

// Decoding of RFC 8032, 5.1.3: y below p, x recovered from the curve
// equation with the sign the top bit asks for.
std::optional<Point> decode_point(const Ed25519Key& encoded) {
  const Curve& c = curve();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Ed25519Key y_bytes = encoded;
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y = from_le(y_bytes.data(), y_bytes.size());
  if (BN_cmp(y.get(), c.p.get()) >= 0) return std::nullopt;

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Bn y2 = bn(), u = bn(), v = bn(), w = bn(), x = bn(), check = bn(), exponent = bn();
  BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx.get());
  BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx.get());
  BN_mod_inverse(v.get(), v.get(), c.p.get(), ctx.get());
  BN_mod_mul(w.get(), u.get(), v.get(), c.p.get(), ctx.get());
  // A candidate root is w^((p+3)/8); it may be off by a factor sqrt(-1).
  BN_add_word(BN_copy(exponent.get(), c.p.get()), 3);
  BN_rshift(exponent.get(), exponent.get(), 3);
  BN_mod_exp(x.get(), w.get(), exponent.get(), c.p.get(), ctx.get());
  BN_mod_sqr(check.get(), x.get(), c.p.get(), ctx.get());
  if (BN_cmp(check.get(), w.get()) != 0) {
    Bn minus_w = bn();
    BN_mod_sub(minus_w.get(), c.p.get(), w.get(), c.p.get(), ctx.get());
    if (BN_cmp(check.get(), minus_w.get()) != 0) return std::nullopt;
    BN_mod_mul(x.get(), x.get(), c.sqrt_minus_one.get(), c.p.get(), ctx.get());
  }
  if (BN_is_zero(x.get()) && x_odd) return std::nullopt;
  if (BN_is_odd(x.get()) != x_odd) BN_sub(x.get(), c.p.get(), x.get());
  return Point{std::move(x), std::move(y)};
}

// P + P on the twisted Edwards curve with a = -1 (the addition law is complete,
// so no denominator is ever zero).
Point double_point(const Point& point, BN_CTX* ctx) {
  const Curve& c = curve();
  const BIGNUM* p = c.p.get();
  Bn xx = bn(), yy = bn(), xy = bn(), dxxyy = bn(), x_den = bn(), y_den = bn(), x = bn(), y = bn();
  BN_mod_sqr(xx.get(), point.x.get(), p, ctx);
  BN_mod_sqr(yy.get(), point.y.get(), p, ctx);
  BN_mod_mul(xy.get(), point.x.get(), point.y.get(), p, ctx);
  BN_mod_mul(dxxyy.get(), xx.get(), yy.get(), p, ctx);
  BN_mod_mul(dxxyy.get(), dxxyy.get(), c.d.get(), p, ctx);
  BN_mod_add(x_den.get(), BN_value_one(), dxxyy.get(), p, ctx);
  BN_mod_sub(y_den.get(), BN_value_one(), dxxyy.get(), p, ctx);
  BN_mod_inverse(x_den.get(), x_den.get(), p, ctx);
  BN_mod_inverse(y_den.get(), y_den.get(), p, ctx);
  BN_mod_add(x.get(), xy.get(), xy.get(), p, ctx);
  BN_mod_mul(x.get(), x.get(), x_den.get(), p, ctx);
  BN_mod_add(y.get(), yy.get(), xx.get(), p, ctx);
  BN_mod_mul(y.get(), y.get(), y_den.get(), p, ctx);
  return Point{std::move(x), std::move(y)};
}

bool is_identity(const Point& point) { return BN_is_zero(point.x.get()) && BN_is_one(point.y.get()); }

bool scalar_below_order(std::string_view scalar) {
  Bn s = from_le(reinterpret_cast<const std::uint8_t*>(scalar.data()), scalar.size());
  return BN_cmp(s.get(), curve().order.get()) < 0;
}

bool openssl_verify(const Ed25519Key& key, std::string_view message, std::string_view signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return good;
}

}  // namespace

bool is_ed25519_point(const Ed25519Key& encoded) { return decode_point(encoded).has_value(); }

bool has_small_order(const Ed25519Key& encoded) {
  auto point = decode_point(encoded);
  if (!point) return false;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  for (int i = 0; i < 3; ++i) *point = double_point(*point, ctx.get());
  return is_identity(*point);
}

bool verify_ed25519_strict(const Ed25519Key& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  Ed25519Key r{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(signature.data()), r.size(), r.begin());
  if (!is_ed25519_point(key) || has_small_order(key)) return false;
  if (!is_ed25519_point(r) || has_small_order(r)) return false;
  if (!scalar_below_order(signature.substr(32))) return false;
  return openssl_verify(key, message, signature);
}

}  // namespace elvast
