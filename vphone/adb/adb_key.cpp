/*
 * Turns the text of a client key into an OpenSSL RSA public key and checks signatures against it.
 * Parsing cuts the base64 word out of the text, decodes it into a blob of fixed size, tests the
 * blob's fields with big-number arithmetic, and only then builds the key. The key handle and the
 * blob are stored together as the last step, so after a failed parse the object holds neither, and
 * verification returns false until a parse has succeeded.
 */
#include "adb_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

namespace vphone::adb {

namespace {

constexpr size_t kMaxKeyText = 4096;

// Does no bounds check: four bytes must exist at offset, which parse ensures by testing the blob's
// size first.
uint32_t word_at(const std::string& blob, size_t offset) {
  const auto* u = reinterpret_cast<const uint8_t*>(blob.data() + offset);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

}  // namespace

// Empty text decodes to an empty result and returns true, so parse tests for it separately. After
// a failure *out may still hold the bytes of earlier groups.
bool base64_decode(std::string_view text, std::string* out) {
  out->clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group; '=' elsewhere has no value and fails.
    // "QQ==" gives pad 2 and group 0x410000, so one byte, 0x41, comes out.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      int v = j >= 4 - pad ? 0 : value(text[i + j]);
      if (v < 0) return false;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out->push_back(static_cast<char>(group >> 16));
    if (pad < 2) out->push_back(static_cast<char>((group >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(group & 0xff));
  }
  return true;
}

struct PublicKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

// Defined here rather than in the header because unique_ptr needs the complete Impl to destroy it.
PublicKey::PublicKey() = default;
PublicKey::~PublicKey() = default;
PublicKey::PublicKey(PublicKey&&) noexcept = default;
PublicKey& PublicKey::operator=(PublicKey&&) noexcept = default;

bool PublicKey::valid() const { return impl_ && impl_->key; }

bool PublicKey::parse(std::string_view text, std::string* error) {
  // Cleared before any check, so a failed parse on a reused object also drops its earlier key.
  impl_.reset();
  blob_.clear();
  if (text.size() > kMaxKeyText) {
    *error = "the key text is " + std::to_string(text.size()) + " bytes, more than a key holds";
    return false;
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  size_t blank = text.find_first_of(" \t");
  // Without a blank, find_first_of gives npos and substr takes the whole text.
  std::string_view encoded = text.substr(0, blank);
  std::string blob;
  if (encoded.empty() || !base64_decode(encoded, &blob)) {
    *error = "the key is not base64";
    return false;
  }
  // Every fixed offset read below relies on this size: modulus at 8, R^2 at 264, exponent at 520,
  // ending at 524.
  if (blob.size() != kKeyBlobSize) {
    *error = "the key holds " + std::to_string(blob.size()) + " bytes, not the " +
             std::to_string(kKeyBlobSize) + " of a 2048-bit key";
    return false;
  }
  if (word_at(blob, 0) != kKeyWords) {
    *error = "the key says its modulus is " + std::to_string(word_at(blob, 0)) +
             " words long, not " + std::to_string(kKeyWords);
    return false;
  }
  const uint32_t n0inv = word_at(blob, 4);
  const size_t modulus_at = 8;
  const size_t rr_at = modulus_at + kKeyWords * 4;
  const uint32_t exponent = word_at(blob, rr_at + kKeyWords * 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  Bn n(BN_lebin2bn(bytes + modulus_at, kKeyWords * 4, nullptr));
  Bn rr(BN_lebin2bn(bytes + rr_at, kKeyWords * 4, nullptr));
  Bn e(BN_new());
  if (!n || !rr || !e || !BN_set_word(e.get(), exponent)) {
    *error = "out of memory";
    return false;
  }
  // Oddness comes before the n0inv test because an even modulus has no inverse mod 2^32. It also
  // keeps a zero modulus away from the division below.
  if (BN_num_bits(n.get()) != static_cast<int>(kKeyWords * 32) || !BN_is_odd(n.get())) {
    *error = "the key's modulus is not an odd 2048-bit number";
    return false;
  }
  if (exponent != 3 && exponent != 65537) {
    *error = "the key's exponent " + std::to_string(exponent) + " is neither 3 nor 65537";
    return false;
  }
  // Only the lowest word of the modulus affects the product mod 2^32. With a lowest word of 3,
  // n0inv must be 0x55555555, since their product is 0xffffffff, which is -1.
  if (static_cast<uint32_t>(n0inv * word_at(blob, modulus_at)) != 0xffffffffu) {
    *error = "the key's n0inv does not belong to its modulus";
    return false;
  }
  // R^2 mod n, as the key should carry it.
  BN_CTX* ctx = BN_CTX_new();
  Bn expect(BN_new());
  // Setting bit 64 * 64 = 4096 gives 2^4096, the square of 2^2048, which is then reduced by the
  // modulus.
  bool rr_ok = ctx && expect && BN_set_bit(expect.get(), static_cast<int>(kKeyWords * 64)) &&
               BN_mod(expect.get(), expect.get(), n.get(), ctx) && BN_cmp(expect.get(), rr.get()) == 0;
  BN_CTX_free(ctx);
  if (!rr_ok) {
    *error = "the key's R^2 mod n does not belong to its modulus";
    return false;
  }

  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get())) {
    params = OSSL_PARAM_BLD_to_param(build);
  }
  OSSL_PARAM_BLD_free(build);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // A failure in the builder leaves params null and is caught here, so the steps above need no
  // error exits of their own.
  bool made = params && pctx && EVP_PKEY_fromdata_init(pctx) == 1 &&
              EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  if (!made) {
    EVP_PKEY_free(key);
    *error = "the crypto library refused the key";
    return false;
  }
  impl_ = std::make_unique<Impl>();
  impl_->key = key;
  blob_ = std::move(blob);
  return true;
}

bool PublicKey::verify(std::string_view token, std::string_view signature) const {
  if (!valid() || token.size() != kTokenSize || signature.empty() || signature.size() > 1024) {
    return false;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(impl_->key, nullptr);
  // The token goes in as a finished digest and is not hashed again; naming SHA-1 fixes the
  // digest's length and the prefix expected in the padding. Comparing with 1 matters because
  // OpenSSL can report errors as negative values, which would count as true.
  bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(token.data()),
                            token.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace vphone::adb
