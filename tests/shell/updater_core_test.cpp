// Manifest parsing, version order and minisign verification of the updater.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/minisign.hpp"
#include "shell/update_manifest.hpp"
#include "shell/updater.hpp"
#include "tests/shell/minisign_test_key.hpp"

namespace tovalin::shell {
namespace {

using testing::b64;
using testing::TestKey;

// compare_semver gives -1, 0 or 1 for a against b; each case is also run reversed, which must give
// the negated result.
TEST(SemVer, OrdersVersionsByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"0.1.0", "0.1.0", 0},
      {"0.1.0", "0.2.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},           // numeric, not textual
      {"1.0.0-alpha", "1.0.0", -1},     // pre-release below release
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric identifiers rank lower
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},    // build metadata ignored
      {"v1.2.3", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    // ASSERT stops the test at the first pair that fails to parse, since the comparison needs both
    // values.
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " / " << c.b;
    int got = compare_semver(*a, *b);
    EXPECT_EQ(got, c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_semver(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, RefusesMalformedVersions) {
  // Refused forms include missing or extra parts, leading zeros in numbers and numeric pre-release
  // parts, empty pre-release, identifier or build parts, a leading dash, a trailing space, and a
  // major number too large for 64 bits.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(text).ok()) << '"' << text << '"';
  }
}

TEST(UpdateManifest, ReadsTheDocumentedFields) {
  auto m = parse_update_manifest(R"({
    "version": "0.2.0", "notes": "Fixes", "pub_date": "2025-03-01T10:00:00Z",
    "platforms": {"linux-x86_64": {"url": "https://example.org/t.tar.gz", "signature": "c2ln"},
                  "macos-arm64": {"url": "https://example.org/m.tar.gz", "signature": "c2lnMg=="}}})");
  ASSERT_TRUE(m.ok()) << m.error().full_text();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2025-03-01T10:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.org/t.tar.gz");

  // Notes are optional; a manifest with only a version and an empty platforms object parses.
  auto minimal = parse_update_manifest(R"({"version":"1.0.0","platforms":{}})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal->notes.has_value());
}

TEST(UpdateManifest, RefusesMalformedManifests) {
  // Refused: not an object, a missing, non-string or non-version version, no platforms, an entry
  // without signature, an http url, a non-object entry, numeric notes, and a key repeated at
  // either level.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"platforms":{}})",
      R"({"version":2,"platforms":{}})",
      R"({"version":"latest","platforms":{}})",
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://a/b","signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://a/b"}})",
      R"({"version":"1.0.0","notes":5,"platforms":{}})",
      R"({"version":"1.0.0","version":"9.0.0","platforms":{}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a","signature":"s","url":"https://b"}}})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_update_manifest(text).ok()) << text;
}

TEST(SelectUpdate, OnlyAStrictlyNewerVersionForThisPlatform) {
  auto manifest_for = [](const char* version) {
    UpdateManifest m;
    m.version = version;
    m.platforms["linux-x86_64"] = {"https://example.org/u.tar.gz", "sig"};
    return m;
  };
  auto newer = select_update(manifest_for("0.2.0"), "linux-x86_64", "0.1.0");
  ASSERT_TRUE(newer.ok());
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.2.0");
  EXPECT_EQ((*newer)->url, "https://example.org/u.tar.gz");

  // An equal version, an older one and a pre-release of the current version, which ranks below it,
  // all give ok with no update.
  for (const char* v : {"0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    auto none = select_update(manifest_for(v), "linux-x86_64", "0.1.0");
    ASSERT_TRUE(none.ok()) << v;
    EXPECT_FALSE(none->has_value()) << v;
  }
  // A platform tag absent from the manifest is an error, not an empty result.
  EXPECT_FALSE(select_update(manifest_for("0.2.0"), "linux-arm64", "0.1.0").ok());
}

TEST(MinisignKey, AcceptsTheUsualForms) {
  TestKey key;
  // The bare base64 line, the two-line public key file, and that whole file base64-encoded again.
  for (const std::string& text : {key.public_line(), key.public_file(), b64(key.public_file())}) {
    auto parsed = parse_minisign_public_key(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(std::string(parsed->key_id.begin(), parsed->key_id.end()), key.id);
    EXPECT_TRUE(std::equal(parsed->key.begin(), parsed->key.end(), key.pk.begin()));
  }
  EXPECT_FALSE(parse_minisign_public_key("").ok());
  EXPECT_FALSE(parse_minisign_public_key("not a key").ok());
  // The tag plus 40 bytes matches a real key line's length (2 + 8 id bytes + 32 key bytes), so
  // only the unknown Xx tag can cause the refusal.
  EXPECT_FALSE(parse_minisign_public_key(b64("Xx" + std::string(40, 'a'))).ok());
}

class MinisignVerify : public ::testing::Test {
 protected:
  TestKey key;
  std::string data = "release archive bytes\n";
  MinisignPublicKey public_key() { return parse_minisign_public_key(key.public_file()).value(); }
  // Parses the signature text, returns its parse error if there is one, else verifies the payload
  // with this fixture's key.
  Result<void> verify(const std::string& sig_text, const std::string& payload) {
    auto sig = parse_minisign_signature(sig_text);
    if (!sig.ok()) return std::move(sig).error();
    return verify_minisign(public_key(), *sig, payload);
  }
};

TEST_F(MinisignVerify, AcceptsPrehashedAndLegacySignaturesInBothEncodings) {
  for (bool prehashed : {true, false}) {
    std::string sig = key.sign(data, prehashed);
    EXPECT_TRUE(verify(sig, data).ok()) << prehashed;
    EXPECT_TRUE(verify(b64(sig), data).ok()) << prehashed;
  }
}

TEST_F(MinisignVerify, RefusesTamperedDataOtherKeysAndForgedComments) {
  std::string good = key.sign(data);
  EXPECT_FALSE(verify(good, data + "x").ok());

  // other has the default id like key, so only the key bytes differ; other_id differs in its id
  // too.
  TestKey other;  // same key id, different key
  EXPECT_FALSE(verify(other.sign(data), data).ok());
  TestKey other_id("76543210");
  EXPECT_FALSE(verify(other_id.sign(data), data).ok());

  // A trusted comment changed after signing.
  std::string forged = good;
  // Replacing file with FILE in the trusted comment keeps the signature line but breaks the global
  // signature over it.
  auto pos = forged.find("file:update");
  forged.replace(pos, 4, "FILE");
  EXPECT_FALSE(verify(forged, data).ok());

  // The algorithm byte flipped from prehashed to legacy.
  auto legacy_claim = parse_minisign_signature(good).value();
  // Marking a prehashed signature as legacy makes verification run over the raw data, which the
  // signature does not cover.
  legacy_claim.prehashed = false;
  EXPECT_FALSE(verify_minisign(public_key(), legacy_claim, data).ok());
}

TEST_F(MinisignVerify, RefusesMalformedSignatureFiles) {
  std::string good = key.sign(data);
  // Splits at each newline and drops text after the last one; sign ends with a newline, so l holds
  // exactly four lines.
  auto lines_of = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = s.find('\n', start)) != std::string::npos) {
      out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  auto l = lines_of(good);
  // l holds the untrusted comment, signature line, trusted comment and global signature; the XX
  // line has a real signature's 2 + 8 + 64 bytes, and dropping four base64 characters cuts three
  // bytes.
  const std::string cases[] = {
      "",
      "garbage",
      l[0] + "\n" + l[1] + "\n",                                       // no trusted comment
      l[0] + "\n" + l[1] + "\ncomment: x\n" + l[3] + "\n",             // not a trusted comment
      l[0] + "\n" + b64("XX" + std::string(72, 'a')) + "\n" + l[2] + "\n" + l[3] + "\n",  // unknown algorithm
      l[0] + "\n" + l[1].substr(4) + "\n" + l[2] + "\n" + l[3] + "\n",  // truncated signature
  };
  for (const auto& text : cases) EXPECT_FALSE(verify(text, data).ok()) << text;
}

TEST_F(MinisignVerify, VerifiesFilesInBothForms) {
  // A folder named by process id, removed at the end of the test.
  auto dir = std::filesystem::temp_directory_path() / ("tovalin-minisign-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string big(300000, 'v');  // more than one read buffer
  std::ofstream(dir / "f", std::ios::binary) << big;
  for (bool prehashed : {true, false}) {
    auto sig = parse_minisign_signature(key.sign(big, prehashed)).value();
    EXPECT_TRUE(verify_minisign_file(public_key(), sig, dir / "f").ok());
    EXPECT_FALSE(verify_minisign_file(public_key(), sig, dir / "missing").ok());
  }
  // Appending one byte makes the file differ from what was signed, so verifying it with the
  // prehashed signature made next must fail.
  std::ofstream(dir / "f", std::ios::binary | std::ios::app) << "!";
  EXPECT_FALSE(verify_minisign_file(public_key(), parse_minisign_signature(key.sign(big)).value(), dir / "f").ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovalin::shell
