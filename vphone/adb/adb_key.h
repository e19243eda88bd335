// The client's public key and the check of its AUTH signature.
//
// The key file (~/.android/adbkey.pub, written by the client the first
// time it runs) and the key a client offers in AUTH hold one line: the
// key in base64, then optionally a blank and a comment (user@host). The
// decoded key is 524 bytes, all little-endian: the modulus length in
// 32-bit words (64: a 2048-bit key), n0inv (-1/n mod 2^32), the modulus,
// R^2 mod n (R = 2^2048), and the public exponent. Decoding checks every
// one of those against the others, so a damaged or forged file is a clear
// error rather than a key that can never match.
//
// The client signs the 20-byte token we send as if it were a SHA-1
// digest (RSA PKCS#1 v1.5); the check is OpenSSL's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vphone::adb {

class PublicKey {
 public:
  PublicKey();
  ~PublicKey();
  PublicKey(PublicKey&&) noexcept;
  PublicKey& operator=(PublicKey&&) noexcept;

  // Reads the text of a key file or of an offered key (a final newline or
  // NUL is allowed). False with a message naming what is wrong.
  bool parse(std::string_view text, std::string* error);
  bool valid() const;
  // True when `signature` is this key's signature of `token`.
  bool verify(std::string_view token, std::string_view signature) const;
  // The decoded key's bytes, to tell two keys apart.
  const std::string& blob() const { return blob_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string blob_;
};

inline constexpr size_t kTokenSize = 20;
inline constexpr size_t kKeyWords = 64;
inline constexpr size_t kKeyBlobSize = 4 + 4 + kKeyWords * 4 * 2 + 4;

// Strict base64 (standard alphabet, padded): false for any other byte.
bool base64_decode(std::string_view text, std::string* out);

}  // namespace vphone::adb
