#pragma once
// minisign public keys and signatures (Ed25519), checked with libsodium.
//
// Key:       "Ed" | key id (8) | public key (32), Base64 on the line after an
//            "untrusted comment:" line.
// Signature: "Ed" (legacy: the file itself is signed) or "ED" (the file's
//            BLAKE2b-512 hash is signed) | key id (8) | signature (64), then
//            "trusted comment: TEXT" and a global signature over the
//            signature bytes followed by TEXT.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/base/error.hpp"

namespace tovalin::shell {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Accepts the Base64 key line, the whole key file, or Base64 of the whole key
// file (the form update manifests and build settings usually carry).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Accepts the signature file's text or Base64 of it.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies the signature (and its trusted comment) of data in memory / of a file.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);
Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& file);

// Standard Base64 (with padding); nullopt-like error on malformed input.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tovalin::shell
