/*
 * Checks release signatures and computes SHA-256 digests on top of libsodium, with hex text at the
 * boundary and raw bytes inside. Keys and signatures come in through decodeHex, which refuses a
 * wrong length or a stray character before libsodium sees anything. Digests go out through toHex.
 * Code paths that call libsodium run initSodium first.
 */
#include "update/Crypto.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace update {

namespace {

// If the initialisation throws, call_once leaves the flag unset, so the next caller tries again. A
// positive result from sodium_init means it was already done, hence the test for negative only.
void initSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised.");
  });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length check comes first because the loop indexes hex without further tests. "a7" gives 10 *
// 16 + 7 = 167. On false, out may be partly filled.
template <std::size_t N>
bool decodeHex(std::string_view hex, std::array<unsigned char, N>& out) {
  if (hex.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

std::string toHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::optional<PublicKey> parsePublicKey(std::string_view hex) {
  static_assert(crypto_sign_PUBLICKEYBYTES == 32);
  PublicKey key;
  if (!decodeHex(hex, key)) return std::nullopt;
  return key;
}

bool verifySignature(std::string_view message, std::string_view signatureText, const PublicKey& key) {
  initSodium();
  // Only one line feed is dropped: 128 digits followed by "\r\n" leave 129 characters, which
  // decodeHex refuses.
  if (signatureText.ends_with('\n')) signatureText.remove_suffix(1);
  std::array<unsigned char, crypto_sign_BYTES> signature;
  if (!decodeHex(signatureText, signature)) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

Sha256::Sha256() : state_(std::make_unique<crypto_hash_sha256_state>()) {
  initSodium();
  crypto_hash_sha256_init(state_.get());
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
  crypto_hash_sha256_update(state_.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hexDigest() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state_.get(), digest);
  return toHex(digest, sizeof digest);
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hexDigest();
}

}  // namespace update
