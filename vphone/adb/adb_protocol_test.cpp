// The bridge's wire format and its client key: what a hostile client may
// send is refused, what the real client sends is taken.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <fstream>
#include <iterator>
#include <string>

#include "adb_key.h"
#include "adb_message.h"
#include "adb_service.h"

namespace vphone::adb {
namespace {

// Writes raw words, so a test can build headers and key blobs that break the rules.
void put_word(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

TEST(AdbMessage, RoundTripsInPieces) {
  // The explicit length of 9 keeps the final NUL, which a plain literal would lose.
  std::string bytes = encode_message(kOpen, 7, 0, std::string("shell:ls\0", 9));
  bytes += encode_message(kOkay, 1, 7, "");
  MessageReader reader;
  Message m;
  std::string error;
  // One byte at a time: nothing comes out before a message is whole.
  int seen = 0;
  for (char c : bytes) {
    reader.feed(&c, 1);
    // The first message is whole at byte 24 + 9 = 33 and the second, which has no payload, at byte
    // 57; every other call returns 0.
    while (reader.next(&m, &error) == 1) {
      ++seen;
      if (seen == 1) {
        EXPECT_EQ(m.command, kOpen);
        EXPECT_EQ(m.arg0, 7u);
        EXPECT_EQ(m.payload, std::string("shell:ls\0", 9));
      } else {
        EXPECT_EQ(m.command, kOkay);
        EXPECT_EQ(m.arg1, 7u);
      }
    }
  }
  EXPECT_EQ(seen, 2);
}

TEST(AdbMessage, RefusesHostileHeaders) {
  struct Case {
    const char* what;
    std::string bytes;
    bool check_checksum;
  };
  std::string bad_magic = encode_message(kWrte, 1, 1, "x");
  // Five words of four bytes come first, so byte 20 is the lowest byte of the magic word.
  bad_magic[20] ^= 1;
  std::string bad_sum = encode_message(kWrte, 1, 1, "abc");
  // The payload now sums to 319 while the header still says 294. Magic and length stay right, so
  // only the checksum test can refuse it.
  bad_sum[kHeaderSize] = 'z';
  // A length past the agreed maximum is refused from the header alone,
  // before any of the payload has come.
  std::string huge;
  // Only the 24 header bytes are present. A reader that waited for the payload first would return
  // 0 here instead of -1.
  for (uint32_t w : {kWrte, 1u, 1u, 4096u + 1, 0u, kWrte ^ 0xffffffffu}) put_word(&huge, w);
  const Case cases[] = {
      {"bad magic", bad_magic, true},
      {"wrong checksum", bad_sum, true},
      {"too long", huge, true},
  };
  for (const Case& c : cases) {
    MessageReader reader;
    reader.set_max_payload(4096);
    reader.set_check_checksum(c.check_checksum);
    reader.feed(c.bytes.data(), c.bytes.size());
    Message m;
    std::string error;
    EXPECT_EQ(reader.next(&m, &error), -1) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // Refused for good, whatever follows.
    std::string good = encode_message(kOkay, 1, 1, "");
    // feed ignores these bytes once the reader is broken, and next repeats the stored reason.
    reader.feed(good.data(), good.size());
    EXPECT_EQ(reader.next(&m, &error), -1) << c.what;
  }
  // Without checksums (the later protocol version) a wrong sum passes.
  MessageReader lenient;
  lenient.set_check_checksum(false);
  lenient.feed(bad_sum.data(), bad_sum.size());
  Message m;
  std::string error;
  EXPECT_EQ(lenient.next(&m, &error), 1);
}

TEST(AdbService, ParsesWhatTheClientOpens) {
  // The length of 34 counts the final NUL, which must not show up in the command expected to be
  // empty below.
  ServiceRequest r = parse_service(std::string("shell,v2,TERM=xterm-256color,pty:\0", 34));
  EXPECT_EQ(r.kind, ServiceRequest::kShell);
  EXPECT_TRUE(r.shell_v2);
  EXPECT_TRUE(r.pty);
  EXPECT_EQ(r.term, "xterm-256color");
  EXPECT_EQ(r.command, "");
  r = parse_service("shell,v2,raw:echo a:b");
  EXPECT_FALSE(r.pty);
  // Only the first colon ends the service name; later ones belong to the command.
  EXPECT_EQ(r.command, "echo a:b");
  r = parse_service("shell:ls");
  EXPECT_FALSE(r.shell_v2);
  EXPECT_FALSE(r.pty);
  r = parse_service("shell:");
  // With no option given, the command decides: an empty one expects a terminal, while "shell:ls"
  // above does not.
  EXPECT_TRUE(r.pty);
  EXPECT_EQ(parse_service("exec:screencap -p").command, "screencap -p");
  EXPECT_EQ(parse_service("sync:").kind, ServiceRequest::kSync);
  EXPECT_EQ(parse_service("reboot:recovery").argument, "recovery");
  // The name must match as a whole, so a mere prefix of "shell" is not enough.
  EXPECT_EQ(parse_service("shellx:ls").kind, ServiceRequest::kUnknown);
  EXPECT_EQ(parse_service("framebuffer:").kind, ServiceRequest::kUnknown);
  EXPECT_EQ(parse_service("no colon").kind, ServiceRequest::kUnknown);
}

// A client key made here as the client makes its own.
struct TestKey {
  EVP_PKEY* key = nullptr;
  std::string text;  // "BASE64 comment"
  std::string blob;
  // Owns the key, so pass a TestKey by pointer: a copy would free the same key twice.
  ~TestKey() { EVP_PKEY_free(key); }
};

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock also writes a NUL, hence the extra byte, but leaves it out of its result. A
  // 524-byte blob needs 4 * 175 + 1 = 701 bytes and is cut back to 700.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, not
// the test that called it.
void make_key(TestKey* k) {
  k->key = EVP_RSA_gen(2048);
  ASSERT_NE(k->key, nullptr);
  // Starting from null makes OpenSSL allocate the numbers, so they are freed at the end.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(k->key, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(k->key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* r32 = BN_new();
  BIGNUM* n0 = BN_new();
  BIGNUM* rr = BN_new();
  BN_set_bit(r32, 32);
  BN_mod(n0, n, r32, ctx);
  BN_mod_inverse(n0, n0, r32, ctx);
  // Negates the inverse by unsigned wraparound. For a lowest word of 3 the inverse is 0xaaaaaaab
  // and n0inv becomes 0x55555555, the value parse accepts.
  uint32_t n0inv = 0u - static_cast<uint32_t>(BN_get_word(n0));
  BN_set_bit(rr, 4096);
  BN_mod(rr, rr, n, ctx);
  unsigned char buf[256];
  put_word(&k->blob, 64);
  put_word(&k->blob, n0inv);
  BN_bn2lebinpad(n, buf, sizeof buf);
  k->blob.append(reinterpret_cast<char*>(buf), sizeof buf);
  // The padded form matters here: R^2 mod n can be shorter than 256 bytes, and the exponent after
  // it must still land at offset 520.
  BN_bn2lebinpad(rr, buf, sizeof buf);
  k->blob.append(reinterpret_cast<char*>(buf), sizeof buf);
  put_word(&k->blob, static_cast<uint32_t>(BN_get_word(e)));
  // The comment and newline make parse cut the text at the blank before decoding.
  k->text = base64(k->blob) + " tester@bench\n";
  BN_free(n);
  BN_free(e);
  BN_free(r32);
  BN_free(n0);
  BN_free(rr);
  BN_CTX_free(ctx);
}

// Signs the token as a ready digest, without hashing it, to match what verify checks. The first
// sign call has no output buffer and only asks for the size; the second writes the signature and
// sets its final length.
std::string sign(EVP_PKEY* key, const std::string& token) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
  size_t size = 0;
  EVP_PKEY_sign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  std::string sig(size, '\0');
  EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                reinterpret_cast<const unsigned char*>(token.data()), token.size());
  EVP_PKEY_CTX_free(ctx);
  sig.resize(size);
  return sig;
}

TEST(AdbKey, VerifiesItsOwnSignatureOnly) {
  TestKey mine, other;
  make_key(&mine);
  make_key(&other);
  PublicKey key;
  std::string error;
  ASSERT_TRUE(key.parse(mine.text, &error)) << error;
  const std::string token(kTokenSize, '\x5a');
  EXPECT_TRUE(key.verify(token, sign(mine.key, token)));
  // These cases change one thing at a time: the key, then the token, then a single bit of the
  // signature.
  EXPECT_FALSE(key.verify(token, sign(other.key, token)));
  std::string other_token(kTokenSize, '\x5b');
  EXPECT_FALSE(key.verify(other_token, sign(mine.key, token)));
  std::string damaged = sign(mine.key, token);
  damaged[10] ^= 1;
  EXPECT_FALSE(key.verify(token, damaged));
  // Turned down by the length test in verify, before OpenSSL is called.
  EXPECT_FALSE(key.verify(token, ""));
}

// A key file as the client itself wrote it (adb keygen).
TEST(AdbKey, ReadsTheClientsKeyFile) {
  // ADB_TESTDATA must be a string literal, since it is joined to the path at compile time. If the
  // file can't be opened the text is empty and parse fails, so the test does too.
  std::ifstream in(ADB_TESTDATA "/key_fuzz/client_key");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PublicKey key;
  std::string error;
  EXPECT_TRUE(key.parse(text, &error)) << error;
  EXPECT_EQ(key.blob().size(), kKeyBlobSize);
}

TEST(AdbKey, RefusesDamagedKeys) {
  TestKey k;
  make_key(&k);
  // Overwrites one little-endian word in a copy of the good blob, leaving the other fields intact.
  auto with = [&](size_t offset, uint32_t value) {
    std::string blob = k.blob;
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return base64(blob);
  };
  std::string flipped_rr = k.blob;
  // Offset 8 + 256 is where R^2 begins. The flipped bit leaves a well-formed number, so only
  // comparing it with the computed value finds the damage.
  flipped_rr[8 + 256 + 3] ^= 1;
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  // The expected messages depend on the order of the checks in parse. Putting 2 in the lowest
  // modulus word also breaks n0inv, but oddness is tested first, so that is the error reported.
  // The 5000 letters would decode as base64, yet the limit of 4096 stops them before decoding.
  const Case cases[] = {
      {"empty", "", "not base64"},
      {"not base64", "@@@@ user", "not base64"},
      {"short", base64(k.blob.substr(0, 300)), "bytes, not the 524"},
      {"word count", with(0, 32), "words long"},
      {"n0inv", with(4, 12345), "n0inv"},
      {"exponent", with(8 + 512, 17), "exponent"},
      {"rr", base64(flipped_rr), "R^2"},
      {"even modulus", with(8, 2), "odd 2048-bit"},
      {"oversized", std::string(5000, 'A'), "more than a key holds"},
  };
  for (const Case& c : cases) {
    PublicKey key;
    std::string error;
    EXPECT_FALSE(key.parse(c.text, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(key.valid()) << c.what;
  }
}

}  // namespace
}  // namespace vphone::adb
