/*
 * Reads minisign public keys and signatures, given as file text or as Base64 of it, into
 * fixed-size structs, and checks data or a file against them with libsodium's Ed25519. Parsing
 * splits text into lines, finds the Base64 payloads and checks their lengths and two-byte tags
 * before copying ids, keys and signatures out. Verification matches key ids, checks the signature
 * over the data (or its BLAKE2b hash when prehashed), then the global signature over the signature
 * bytes and trusted comment.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace tovalin::shell {
namespace {

// The function-local static runs sodium_init once, on first call, and caches the outcome;
// sodium_init returns 1 when already initialised, which the >= 0 test also counts as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits on LF and drops one trailing CR per line, so CRLF files parse the same. The <= bound
// keeps the segment after the last LF: "a\nb" gives "a","b", "a\n" gives "a","", and empty text
// gives one empty line. The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The marker anywhere in the text, not only at its start, makes it count as a file rather than
// Base64.
bool looks_like_file(std::string_view text) { return text.find("untrusted comment:") != std::string_view::npos; }

// A text that is either the file itself or Base64 of it.
Result<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (looks_like_file(text)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded.ok()) return std::move(decoded).error();
  return std::move(decoded).value();
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  text = trim(text);
  // Each 4 Base64 characters give at most 3 bytes, plus slack: a 56-character key line gets 45
  // bytes of room and decodes to 42, after which resize keeps only len.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With no ignore set, only outer whitespace (trimmed above) is tolerated; an inner line break or
  // other non-Base64 character makes the call fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error("invalid Base64");
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  (void)sodium_ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL; strlen cuts the string back to the Base64
  // characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return Error("no update public key is configured");
  std::string key_line;
  // A bare key line is recognised by length, since Base64 of the 42-byte "Ed" | id | key record is
  // exactly 56 characters; anything else is read as a key file or Base64 of one.
  if (text.size() == 56 && !looks_like_file(text)) {
    key_line = std::string(text);
  } else {
    auto file = file_text(text);
    if (!file.ok()) return std::move(file).error().context("invalid minisign public key");
    // The key is the first line that is not a comment.
    for (auto line : lines_of(*file)) {
      line = trim(line);
      if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
      key_line = std::string(line);
      break;
    }
  }
  auto raw = base64_decode(key_line);
  if (!raw.ok()) return std::move(raw).error().context("invalid minisign public key");
  // Only 2 + 8 + 32 = 42 bytes tagged "Ed" are accepted; an empty key_line, left when no line
  // qualified, fails here too.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Error("invalid minisign public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto file = file_text(text);
  if (!file.ok()) return std::move(file).error().context("invalid minisign signature");
  auto lines = lines_of(*file);
  // untrusted comment, signature, trusted comment, global signature
  std::vector<std::string_view> content;
  // Blank lines are dropped but kept lines stay untrimmed, so the trusted comment's text reaches
  // the struct byte for byte, as the global signature requires.
  for (auto line : lines) {
    if (!trim(line).empty()) content.push_back(line);
  }
  if (content.size() != 4 || content[0].rfind("untrusted comment:", 0) != 0)
    return Error("invalid minisign signature");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (content[2].rfind(kTrusted, 0) != 0) return Error("invalid minisign signature: no trusted comment");

  auto sig = base64_decode(content[1]);
  if (!sig.ok() || sig->size() != 74) return Error("invalid minisign signature");
  MinisignSignature out;
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") == 0) {
    out.prehashed = false;
  } else {
    return Error("invalid minisign signature: unknown algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(content[2].substr(kTrusted.size()));
  auto global = base64_decode(content[3]);
  if (!global.ok() || global->size() != 64) return Error("invalid minisign signature: bad global signature");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

namespace {

// All three steps must pass in order: matching key ids, the detached signature over msg (the data
// or its hash), then the global signature over the signature bytes followed by the trusted
// comment, so an altered comment fails even when the data verifies.
Result<void> check_signature(const MinisignPublicKey& key, const MinisignSignature& sig, const unsigned char* msg,
                             size_t len) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  if (key.key_id != sig.key_id) return Error("signature was made with a different key");
  if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
    return Error("signature verification failed");
  // The trusted comment is signed together with the signature itself.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return Error("trusted comment signature verification failed");
  return {};
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Legacy signatures are checked over the raw bytes; prehashed ones over the unkeyed 64-byte
  // BLAKE2b digest, the same digest verify_minisign_file builds piece by piece.
  if (!sig.prehashed) return check_signature(key, sig, bytes, data.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return check_signature(key, sig, hash.data(), hash.size());
}

Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& file) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error("cannot read " + file.string());
  if (!sig.prehashed) {
    // The legacy form signs the whole file; it is read into memory.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Error("cannot read " + file.string());
    return verify_minisign(key, sig, data);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read stops short and ends the loop, but gcount still reports the partial piece, so it
  // is hashed; end of file sets failbit, so only badbit below marks a read error.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0) crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()), static_cast<size_t>(got));
  }
  if (in.bad()) return Error("cannot read " + file.string());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature(key, sig, hash.data(), hash.size());
}

}  // namespace tovalin::shell
