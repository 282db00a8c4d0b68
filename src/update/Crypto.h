#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct crypto_hash_sha256_state;

namespace update {

// An Ed25519 public key: the release signer's, 32 bytes.
using PublicKey = std::array<unsigned char, 32>;

// 64 hex digits (either case); nullopt for anything else.
std::optional<PublicKey> parsePublicKey(std::string_view hex);

// True when `signatureText` (128 hex digits, optionally followed by one line end) is a valid
// detached Ed25519 signature of `message`'s exact bytes by `key`.
bool verifySignature(std::string_view message, std::string_view signatureText, const PublicKey& key);

// Incremental SHA-256 with a lower-case hex digest; for files read in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  std::string hexDigest();  // ends the hashing; call once

 private:
  std::unique_ptr<crypto_hash_sha256_state> state_;
};

std::string sha256Hex(std::string_view bytes);

}  // namespace update
