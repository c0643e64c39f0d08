/*
 * Makes minisign-format keys and signatures with libsodium for tests. A TestKey holds a fresh
 * Ed25519 key pair and an id string, and gives the public key as a bare line or as a two-line
 * file. sign builds the four lines of a .minisig file with two passes of raw_sign: first over the
 * data or its BLAKE2b hash, then over that signature followed by the trusted comment.
 */
#pragma once
// A minisign key pair made with libsodium, for signing test files the way the
// release tooling does.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tovalin::shell::testing {

inline std::string b64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so after encoding the string is cut at its first
  // NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

struct TestKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string id;

  // Every default-built key shares this id, so two such keys differ only in their key bytes.
  TestKey() : TestKey("01234567") {}
  explicit TestKey(std::string key_id) : id(std::move(key_id)) {
    if (sodium_init() < 0) abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }

  std::string public_line() const {
    // Two algorithm bytes, the id bytes, then the 32 public key bytes, all in one base64 line.
    return b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }
  std::string public_file() const {
    return "untrusted comment: minisign public key " + id + "\n" + public_line() + "\n";
  }

  std::string raw_sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // The text of a .minisig file for data.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string trusted = "timestamp:1700000000\tfile:update.tar.gz") const {
    std::string message(data);
    // Prehashed signatures use the tag ED and sign a 64-byte unkeyed hash; legacy ones use Ed and
    // sign the data itself.
    if (prehashed) {
      std::string hash(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message = hash;
    }
    std::string sig = raw_sign(message);
    // The global signature covers the first signature followed by the trusted comment, so editing
    // the comment after signing invalidates it.
    std::string global = raw_sign(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
  }
};

}  // namespace tovalin::shell::testing
