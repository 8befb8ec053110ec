// The release manifest (written the same every time, read back whatever its
// layout, refused when malformed) and the signed release as a client takes it.
#include "core/release/manifest.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/release/release_claim.h"
#include "core/release/signed_release.h"

namespace vorn::release {
namespace {

// Builds the valid manifest that the tests below start from. Its file groups run 0, 0, 1, 2, and
// BadDocumentsAreRefused edits entries by index, so adding, removing or reordering entries changes
// what those cases check.
Manifest sample() {
  Manifest m;
  m.product = "ostrel";
  m.serial = 12;
  m.created = 1767225600;
  m.expires = 1769817600;
  auto file = [](std::string path, uint64_t size, uint32_t crc, bool repeat, uint32_t group) {
    ManifestFile f;
    f.path = std::move(path);
    f.size = size;
    f.crc32 = crc;
    // No file exists behind an entry, so the digest is taken over the path text. That gives
    // distinct, repeatable values of the right length.
    f.sha256 = *sha256(f.path);
    f.repeat = repeat;
    f.group = group;
    return f;
  };
  // The entries carry edge values: Thai letters and quotes that JSON has to escape, a size of
  // zero, a size of 5 * 2^32 = 21474836480 that needs more than 32 bits, and 4294967295, the
  // largest CRC that fits 32 bits.
  m.files = {file("Ostrel.exe", 123456, 0xDEADBEEF, true, 0),
             file("data/\xE0\xB8\x97\xE0\xB8\x94 \"q\".bin", 0, 0, true, 0),
             file("data/big.pak", uint64_t(5) << 32, 1, false, 1),
             file("z.txt", 1, 4294967295u, true, 2)};
  return m;
}

TEST(Manifest, RoundTripIsExactAndDeterministic) {
  Manifest m = sample();
  auto text = writeManifest(m);
  ASSERT_TRUE(text) << text.error().text();
  // A second write must give the same bytes, because a signature covers the text and not the
  // parsed fields.
  EXPECT_EQ(*writeManifest(m), *text);
  auto back = parseManifest(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);
  EXPECT_TRUE(isValidJson(*text));

  // The same document in another layout reads the same and writes back the
  // same bytes; a key the reader does not know is passed over.
  Json doc = Json::parse(*text);
  // The unknown value is an array holding an object holding an array, so passing it over means
  // tracking nested brackets. The next edit puts an unknown key inside a file entry as well.
  doc["comment"] = Json::array({Json::object({{"deep", Json::array({1, 2})}})});
  doc["files"][0]["note"] = "x";
  auto relaid = parseManifest(doc.dump(2));
  ASSERT_TRUE(relaid) << relaid.error().text();
  EXPECT_EQ(*writeManifest(*relaid), *text);

  // Without escapes the writer's own layout is read by a faster path; it
  // must read the same, and refuse the same.
  Manifest plain = m;
  // Entry 1 is the one whose path holds quotes. The groups left are 0, 1, 2, so the manifest stays
  // valid without it.
  plain.files.erase(plain.files.begin() + 1);
  std::string plainText = *writeManifest(plain);
  EXPECT_EQ(*parseManifest(plainText), plain);
  std::string twice = plainText;
  // The edit is made on the text, since going through Json could change the layout and miss the
  // faster path. "z.txt" becomes a second "Ostrel.exe".
  twice.replace(twice.find("z.txt"), 5, "Ostrel.exe");
  EXPECT_FALSE(parseManifest(twice));
  std::string gap = plainText;
  // The nine characters replaced are the key, the colon and the digit with no space between. If
  // the writer's spacing changed, find would return npos and replace would throw. Groups 0, 1, 3
  // leave out 2.
  gap.replace(gap.find("\"group\":2"), 9, "\"group\":3");
  EXPECT_FALSE(parseManifest(gap));

  // With next keys, and with no files at all.
  auto key = generateSecretKey();
  ASSERT_TRUE(key);
  m.nextKeys = {key->publicKey()};
  // An empty file list is valid, while a document without the "files" key is refused in the next
  // test.
  m.files.clear();
  auto keyed = writeManifest(m);
  ASSERT_TRUE(keyed);
  EXPECT_NE(keyed->find(publicKeyLine(key->publicKey())), std::string::npos);
  EXPECT_EQ(*parseManifest(*keyed), m);
}

TEST(Manifest, BadDocumentsAreRefused) {
  const std::string good = *writeManifest(sample());
  // Parses the good text afresh on each call, so changes do not pile up and a case differs from a
  // valid manifest by its own edit.
  auto edit = [&](std::function<void(Json&)> change) {
    Json d = Json::parse(good);
    change(d);
    return d.dump();
  };
  // Returns an edit that sets one key of file entry i. It captures by value because the returned
  // lambda outlives the parameters of this call.
  auto file = [](size_t i, const char* key, Json v) {
    return [=](Json& d) { d["files"][i][key] = v; };
  };
  // Some cases sit right at a limit: 4294967296 is one more than a 32-bit CRC can hold. Entry 3
  // follows an entry of group 1, so group 3 skips one and group 0 goes back. The path with a NUL
  // is built with its length, as a plain literal would end at "a". The deep brackets sit under an
  // unknown key, so skipped values are limited in depth too.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"array", "[]"},
      {"trailing text", good + "x"},
      {"format 2", edit([](Json& d) { d["format"] = 2; })},
      {"no files", edit([](Json& d) { d.erase("files"); })},
      {"no serial", edit([](Json& d) { d.erase("serial"); })},
      {"negative serial", edit([](Json& d) { d["serial"] = -1; })},
      {"fractional serial", edit([](Json& d) { d["serial"] = 1.5; })},
      {"serial as string", edit([](Json& d) { d["serial"] = "12"; })},
      {"bad product", edit([](Json& d) { d["product"] = "os trel"; })},
      {"duplicate key", "{\"format\":1,\"format\":1}"},
      {"file without sha256", edit([](Json& d) { d["files"][0].erase("sha256"); })},
      {"short sha256", edit(file(0, "sha256", "abcd"))},
      {"crc32 too large", edit(file(0, "crc32", 4294967296ull))},
      {"negative size", edit(file(0, "size", -1))},
      {"repeat as text", edit(file(0, "repeat", "yes"))},
      {"parent path", edit(file(0, "path", "../evil.dll"))},
      {"inner parent", edit(file(0, "path", "data/../../evil.dll"))},
      {"absolute path", edit(file(0, "path", "/etc/passwd"))},
      {"drive path", edit(file(0, "path", "C:evil.dll"))},
      {"backslash", edit(file(0, "path", "data\\evil.dll"))},
      {"empty element", edit(file(0, "path", "data//x"))},
      {"dot element", edit(file(0, "path", "./x"))},
      {"NUL in path", edit(file(0, "path", std::string("a\0b", 3)))},
      {"path twice", edit(file(1, "path", "Ostrel.exe"))},
      {"first group not 0", edit(file(0, "group", 1))},
      {"group skipped", edit(file(3, "group", 3))},
      {"group back", edit(file(3, "group", 0))},
      {"bad next key", edit([](Json& d) { d["next_keys"] = Json::array({"RWxx"}); })},
      {"too deep", "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
  };
  for (const Case& c : cases) {
    auto r = parseManifest(c.text);
    EXPECT_FALSE(r) << c.name;
  }
  std::string latin1 = good;
  // 0xD6 opens a two-byte UTF-8 sequence, but the "s" after it cannot continue one, so the text is
  // not valid UTF-8.
  latin1.replace(latin1.find("Ostrel"), 1, "\xD6");
  EXPECT_FALSE(parseManifest(latin1));
  // The writer holds the same rules.
  Manifest m = sample();
  m.files[1].path = m.files[0].path;
  EXPECT_FALSE(writeManifest(m));
}

TEST(ReleaseClaim, FormatAndParse) {
  ReleaseClaim c{1767225600, "ostrel", 12, 1769817600};
  EXPECT_EQ(formatReleaseClaim(c),
            "timestamp:1767225600 product:ostrel serial:12 expires:1769817600");
  EXPECT_EQ(*parseReleaseClaim(formatReleaseClaim(c)), c);
  // minisign's tab-separated style and its extra words are fine.
  auto tabs = parseReleaseClaim(
      "timestamp:1767225600\tfile:manifest.json\tproduct:ostrel\tserial:12\texpires:"
      "1769817600\thashed");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(*tabs, c);
  // A claim needs product, serial and expires, each once and well formed. Signs and leading zeros
  // are refused, and the last serial has 23 digits where the largest 64-bit number has 20.
  for (const char* bad :
       {"", "product:ostrel serial:12", "product:ostrel serial:12 expires:x",
        "product:ostrel serial:12 serial:13 expires:1", "product:os/trel serial:12 expires:1",
        "product:ostrel serial:-1 expires:1", "product:ostrel serial:012 expires:1",
        "product:ostrel serial:99999999999999999999999 expires:1"})
    EXPECT_FALSE(parseReleaseClaim(bad)) << bad;
}

// The two texts a client receives: the manifest's exact bytes and the signature file over them.
struct Signed {
  std::string manifest, signature;
};

// With no claim given, signManifest derives the trusted comment from the manifest. A given claim
// is signed as it stands, which lets a case carry a valid signature over a comment that disagrees
// with the manifest.
Signed signedRelease(const SecretKey& key, const Manifest& m, std::string claim = "") {
  Signed s;
  s.manifest = *writeManifest(m);
  if (claim.empty()) {
    s.signature = *signManifest(key, m, s.manifest, 1767225600);
  } else {
    s.signature = signatureFile(*sign(key, s.manifest, claim));
  }
  return s;
}

TEST(SignedRelease, VerdictTable) {
  auto key = generateSecretKey();
  auto stranger = generateSecretKey();
  ASSERT_TRUE(key && stranger);
  const std::vector<PublicKey> trusted = {key->publicKey()};
  const Manifest m = sample();
  const int64_t expires = m.expires;
  // The minimum serial equals the release's own 12, so an equal serial passes and 13 gives
  // rollback. The clock stands an hour before expiry.
  ReleasePolicy policy{"ostrel", 12, expires - 3600};
  Signed good = signedRelease(*key, m);

  auto tamperedManifest = good;
  // The new digits keep the length and the JSON well formed, so it is the signature that has to
  // catch the change.
  tamperedManifest.manifest.replace(tamperedManifest.manifest.find("123456"), 6, "123457");
  auto tamperedComment = good;
  tamperedComment.signature.replace(tamperedComment.signature.find("serial:12"), 9, "serial:99");
  auto policyWith = [&](auto change) {
    ReleasePolicy p = policy;
    change(p);
    return p;
  };

  // The cases vary the signed texts or the policy and name the fault expected. The two expiry
  // cases stand 60 seconds either side of the end of the grace period.
  struct Case {
    const char* name;
    Signed release;
    ReleasePolicy policy;
    ReleaseFault fault;
  } cases[] = {
      {"good", good, policy, ReleaseFault::none},
      {"any product", good, policyWith([](ReleasePolicy& p) { p.product.clear(); }),
       ReleaseFault::none},
      {"older serial", good, policyWith([](ReleasePolicy& p) { p.minSerial = 13; }),
       ReleaseFault::rollback},
      {"other product", good, policyWith([](ReleasePolicy& p) { p.product = "other"; }),
       ReleaseFault::wrongProduct},
      {"within the grace", good,
       policyWith([&](ReleasePolicy& p) { p.now = expires + kExpiryGraceSeconds - 60; }),
       ReleaseFault::none},
      {"expired", good,
       policyWith([&](ReleasePolicy& p) { p.now = expires + kExpiryGraceSeconds + 60; }),
       ReleaseFault::expired},
      {"unknown key", signedRelease(*stranger, m), policy, ReleaseFault::unknownKey},
      {"tampered manifest", tamperedManifest, policy, ReleaseFault::badSignature},
      {"tampered trusted comment", tamperedComment, policy, ReleaseFault::badSignature},
      {"no signature", {good.manifest, ""}, policy, ReleaseFault::badSignatureFile},
      {"signature file garbage",
       {good.manifest, "<html>404</html>"},
       policy,
       ReleaseFault::badSignatureFile},
      // Signed, but the comment vouches for another serial than the manifest says.
      {"comment disagrees", signedRelease(*key, m, "product:ostrel serial:13 expires:1769817600"),
       policy, ReleaseFault::badManifest},
      {"comment lacks the claim", signedRelease(*key, m, "timestamp:1\tfile:manifest.json"), policy,
       ReleaseFault::badManifest},
      {"signed garbage",
       [&] {
         // signedRelease can sign just what writeManifest accepts, so this case signs by hand. Its
         // claim agrees with the policy, which leaves the text itself as the cause of the fault.
         Signed s;
         s.manifest = "not json";
         s.signature =
             signatureFile(*sign(*key, s.manifest, formatReleaseClaim({0, "ostrel", 12, expires})));
         return s;
       }(),
       policy, ReleaseFault::badManifest},
  };
  for (const Case& c : cases) {
    ReleaseVerdict v = verifyRelease(c.release.manifest, c.release.signature, trusted, c.policy);
    EXPECT_EQ(v.fault, c.fault) << c.name << ": " << v.error.text();
    // A verdict holds either a release or an error, never both and never neither.
    EXPECT_EQ(bool(v.release), c.fault == ReleaseFault::none) << c.name;
    EXPECT_EQ(bool(v.error), c.fault != ReleaseFault::none) << c.name;
  }
  ReleaseVerdict v = verifyRelease(good.manifest, good.signature, trusted, policy);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.release->manifest, m);
  EXPECT_EQ(v.release->claim.serial, 12u);
  EXPECT_EQ(v.release->claim.timestamp, 1767225600);
}

TEST(SignedRelease, NextKeysLetAReleaseBeSignedByTheNewKey) {
  auto first = generateSecretKey();
  auto second = generateSecretKey();
  ASSERT_TRUE(first && second);
  Manifest r1 = sample();
  r1.nextKeys = {second->publicKey()};
  std::vector<PublicKey> trusted = {first->publicKey()};
  Signed s1 = signedRelease(*first, r1);
  // A minimum serial of 0 and a clock at 0 keep rollback and expiry out of this test.
  ReleaseVerdict v1 = verifyRelease(s1.manifest, s1.signature, trusted, {"ostrel", 0, 0});
  ASSERT_TRUE(v1) << v1.error.text();
  // The next keys join the trusted list after the release that names them has verified. Appending
  // keeps the first key at index 0 and puts the second at index 1, the keyIndex expected below.
  for (const PublicKey& k : v1.release->manifest.nextKeys) trusted.push_back(k);

  Manifest r2 = sample();
  r2.serial = 13;
  Signed s2 = signedRelease(*second, r2);
  ReleaseVerdict v2 = verifyRelease(s2.manifest, s2.signature, trusted, {"ostrel", 12, 0});
  ASSERT_TRUE(v2) << v2.error.text();
  EXPECT_EQ(v2.release->keyIndex, 1u);
}

}  // namespace
}  // namespace vorn::release
