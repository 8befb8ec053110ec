// minisign's file formats: files made by minisign itself read and verify
// here, keys and signatures made here read back, and every tampering fails.
#include "core/release/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace vorn::release {
namespace {

// Made by minisign 0.11: "minisign -G -W", then "minisign -S -t 'my trusted'"
// and "minisign -S -l" of a file holding "hello\n". A throwaway test key.
constexpr char kMinisignPub[] =
    "untrusted comment: minisign public key 97FED04340F53F98\n"
    "RWSYP/VAQ9D+l8Q5X19TpYkcPbq+R7aehTm/OQ9zEbUs18e/7YQi9z6j\n";
// An unencrypted secret key file. Later tests decode its second line to 158 bytes, change a few of
// them and encode it again.
constexpr char kMinisignKey[] =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAmD/1QEPQ/"
    "pfxkSbZ5BrYTP0V"
    "5mrPWPg5qF5aVZc3MIwFtZPoCm22eMQ5X19TpYkcPbq+R7aehTm/OQ9zEbUs18e/"
    "7YQi9z6jAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAA=\n";
// The newline is part of the signed content, so verifying "hello" without it would fail.
constexpr char kMessage[] = "hello\n";
// The adjacent literals join into four lines: untrusted comment, signature, trusted comment,
// global signature. This one signs a hash of the message.
constexpr char kPrehashedSig[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUSYP/"
    "VAQ9D+l3l0TjY604HIDcNZvJVIPV+rbu9uyAWjcWEBPPNzpjOZiEwpZxtG4l2vF1NYbhcLCqA+Mj6pa5pIWb2Xb+YROwo="
    "\n"
    "trusted comment: my trusted\n"
    "rXFVTmx8GqQiJN86OnbarqheWwYGewO1BOiyGYy0PYSeojhHz0zt9XX6HJxO9KlDLuZOBDDD9/cOrmZL5NOtCQ==\n";
// The older form, which signs the message bytes themselves. Its signature line opens with "RW"
// where the prehashed one has "RU".
constexpr char kLegacySig[] =
    "untrusted comment: signature from minisign secret key\n"
    "RWSYP/"
    "VAQ9D+l9a2WayOorae6QXq97VG4jRexvehu2SVYiBPSRshOnQIfvvPRJidS4cJN+OkS6Q4W88n+RySuhpz25T40QxdzQw="
    "\n"
    "trusted comment: timestamp:1797521164\tfile:f\n"
    "Pgs/TCFYRvB9tQ59lX/MD5q9wTWWPAZf2fQ8JSx7rldvNw7eT6mHUEvY7xvIwKCJPmO1tD8yeKtRvAv8ny0VAQ==\n";

// Uses EXPECT because a fatal ASSERT returns without a value and so cannot stand in a function
// that returns a key.
PublicKey minisignPub() {
  auto k = parsePublicKey(kMinisignPub);
  EXPECT_TRUE(k) << k.error().text();
  return *k;
}

TEST(Minisign, ReadsMinisignsOwnFiles) {
  PublicKey pub = minisignPub();
  // These are the hexadecimal digits that minisign itself put in the key file's comment line.
  EXPECT_EQ(keyIdText(pub.id), "97FED04340F53F98");
  // The bare key line reads the same as the whole file, and prints back.
  auto line = parsePublicKey("  RWSYP/VAQ9D+l8Q5X19TpYkcPbq+R7aehTm/OQ9zEbUs18e/7YQi9z6j\n");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, pub);
  EXPECT_EQ(publicKeyFile(pub), kMinisignPub);

  // minisign -W leaves the checksum zero; the key still reads.
  auto sec = parseSecretKey(kMinisignKey);
  ASSERT_TRUE(sec) << sec.error().text();
  EXPECT_EQ(sec->publicKey(), pub);

  for (const char* file : {kPrehashedSig, kLegacySig}) {
    auto sig = parseSignature(file);
    ASSERT_TRUE(sig) << sig.error().text();
    auto who = verify(kMessage, *sig, {pub});
    ASSERT_TRUE(who) << who.error().text();
    // verify returns the position of the matching key in the list it was given.
    EXPECT_EQ(*who, 0u);
    EXPECT_EQ(signatureFile(*sig), file);  // read and written back byte for byte
  }
  EXPECT_EQ(parseSignature(kPrehashedSig)->algorithm, SignatureAlgorithm::prehashed);
  EXPECT_EQ(parseSignature(kLegacySig)->algorithm, SignatureAlgorithm::legacy);
}

TEST(Minisign, OwnKeysAndSignaturesRoundTrip) {
  auto key = generateSecretKey();
  ASSERT_TRUE(key);
  auto back = parseSecretKey(secretKeyFile(*key));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->id, key->id);
  EXPECT_EQ(back->key, key->key);
  auto pub = parsePublicKey(publicKeyFile(key->publicKey()));
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, key->publicKey());
  EXPECT_EQ(publicKeyLine(*pub).substr(0, 2), "RW");

  auto sig = sign(*key, "payload", "timestamp:1 product:x serial:1 expires:2");
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(sig->algorithm, SignatureAlgorithm::prehashed);
  auto text = signatureFile(*sig);
  EXPECT_EQ(text.substr(0, 19), "untrusted comment: ");
  // Equal positions mean that the first newline is the one followed by "RU", so the signature line
  // comes second.
  EXPECT_EQ(text.find("\nRU"), text.find('\n'));  // "ED" base64-encodes to "RU"
  auto read = parseSignature(text);
  ASSERT_TRUE(read);
  // Another trusted key beside it: the one the id names is used.
  auto other = generateSecretKey();
  ASSERT_TRUE(other);
  // The right key stands second, so an answer of 1 cannot come from simply taking the first key.
  auto who = verify("payload", *read, {other->publicKey(), *pub});
  ASSERT_TRUE(who) << who.error().text();
  EXPECT_EQ(*who, 1u);
}

// A legacy ("Ed") signature made here with libsodium, as minisign -l does.
Signature legacySign(const SecretKey& key, std::string_view message, std::string comment) {
  Signature sig;
  sig.algorithm = SignatureAlgorithm::legacy;
  sig.keyId = key.id;
  sig.trustedComment = std::move(comment);
  // Signs the message directly, with no hash before it, which is what sets the legacy form apart.
  // The length pointer may be null because a detached signature has a fixed size.
  crypto_sign_detached(sig.signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.key.data());
  // The global signature covers the signature bytes followed by the trusted comment, in that
  // order. This ties the comment to this one signature, so neither can be swapped alone.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trustedComment;
  crypto_sign_detached(sig.globalSignature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.key.data());
  return sig;
}

TEST(Minisign, VerifyRefusesEveryTampering) {
  auto key = generateSecretKey();
  auto stranger = generateSecretKey();
  ASSERT_TRUE(key && stranger);
  PublicKey pub = key->publicKey();
  // The stranger's key under our key's id: the id matches, the key does not.
  PublicKey impostor = stranger->publicKey();
  // With the id copied, the lookup by id succeeds and the failure has to come from the signature
  // check itself.
  impostor.id = pub.id;
  const std::string message = "the manifest";
  auto good = sign(*key, message, "serial:1");
  ASSERT_TRUE(good);
  Signature legacy = legacySign(*key, message, "serial:1");

  struct Case {
    const char* name;
    Signature sig;
    std::string message;
    std::vector<PublicKey> keys;
    const char* error;  // part of the error text; null when it verifies
  };
  // Takes the signature by value, so a case changes its own copy and the good one stays intact for
  // the others.
  auto with = [](Signature s, auto change) {
    change(s);
    return s;
  };
  // The error text tells which check failed: a wrong message or key breaks the main signature,
  // while a changed comment or global signature breaks the second one. In the two cases with a
  // swapped algorithm the global signature still holds, as it does not cover the algorithm, so the
  // main signature has to refuse them.
  std::vector<Case> cases = {
      {"prehashed", *good, message, {pub}, nullptr},
      {"legacy", legacy, message, {pub}, nullptr},
      {"no keys", *good, message, {}, "unknown key"},
      {"other key", *good, message, {stranger->publicKey()}, "unknown key"},
      {"same id, other key", *good, message, {impostor}, "does not match the signed file"},
      {"tampered message", *good, message + " ", {pub}, "does not match the signed file"},
      {"legacy, tampered message", legacy, "The manifest", {pub}, "does not match"},
      {"tampered trusted comment",
       with(*good, [](Signature& s) { s.trustedComment = "serial:2"; }),
       message,
       {pub},
       "trusted comment"},
      {"legacy, tampered trusted comment",
       with(legacy, [](Signature& s) { s.trustedComment += " "; }),
       message,
       {pub},
       "trusted comment"},
      {"global signature flipped",
       with(*good, [](Signature& s) { s.globalSignature[5] ^= 1; }),
       message,
       {pub},
       "trusted comment"},
      // The same bytes read as the other algorithm verify nothing.
      {"ED read as Ed",
       with(*good, [](Signature& s) { s.algorithm = SignatureAlgorithm::legacy; }),
       message,
       {pub},
       "does not match"},
      {"Ed read as ED",
       with(legacy, [](Signature& s) { s.algorithm = SignatureAlgorithm::prehashed; }),
       message,
       {pub},
       "does not match"},
  };
  for (const Case& c : cases) {
    // Through the file format too, as a client receives it.
    auto read = parseSignature(signatureFile(c.sig));
    ASSERT_TRUE(read) << c.name;
    auto r = verify(c.message, *read, c.keys);
    // The error text is reached for when a case is meant to fail; a null one means that verify
    // must succeed.
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos)
          << c.name << ": " << r.error().text();
    }
  }
}

TEST(Minisign, MalformedFilesAreRefused) {
  const std::string untrusted = "untrusted comment: x\n";
  const std::string sigLine =
      "RUSYP/"
      "VAQ9D+l3l0TjY604HIDcNZvJVIPV+rbu9uyAWjcWEBPPNzpjOZiEwpZxtG4l2vF1NYbhcLCqA+Mj6pa5pIWb2Xb+"
      "YROwo=\n";
  const std::string trusted = "trusted comment: t\n";
  const std::string global =
      "rXFVTmx8GqQiJN86OnbarqheWwYGewO1BOiyGYy0PYSeojhHz0zt9XX6HJxO9KlDLuZOBDDD9/cOrmZL5NOtCQ==\n";
  // Shows first that the unchanged pieces read, so a refusal below comes from the change made. The
  // global signature was made for another trusted comment, which parsing does not look at; that is
  // left to verify.
  ASSERT_TRUE(parseSignature(untrusted + sigLine + trusted + global));
  // A carriage return before the newline and blank lines at the end are accepted.
  ASSERT_TRUE(parseSignature("untrusted comment: x\r\n" + sigLine + trusted + global + "\n\n"));
  // Dropping four base64 characters removes three whole bytes, so the short cases remain valid
  // base64 and fail on length. The huge file passes its limit by the length of the comment line,
  // and the long trusted comment by one character.
  struct Case {
    const char* name;
    std::string text;
  } sigs[] = {
      {"empty", ""},
      {"three lines", untrusted + sigLine + trusted},
      {"no untrusted prefix", "comment: x\n" + sigLine + trusted + global},
      {"no trusted prefix", untrusted + sigLine + "comment: t\n" + global},
      {"fifth line", untrusted + sigLine + trusted + global + "more\n"},
      {"short signature", untrusted + sigLine.substr(4) + trusted + global},
      {"unpadded base64",
       untrusted + sigLine.substr(0, sigLine.size() - 2) + "\n" + trusted + global},
      {"unknown algorithm", untrusted + "RX" + sigLine.substr(2) + trusted + global},
      {"short global", untrusted + sigLine + trusted + global.substr(4)},
      {"control character in comment", untrusted + sigLine + "trusted comment: a\x01\n" + global},
      {"huge", untrusted + std::string(kMaxSignatureFileBytes, 'A')},
      {"long trusted comment", untrusted + sigLine + "trusted comment: " +
                                   std::string(kMaxTrustedComment + 1, 'x') + "\n" + global},
  };
  for (const Case& c : sigs) EXPECT_FALSE(parseSignature(c.text)) << c.name;

  const std::string pub = "RWSYP/VAQ9D+l8Q5X19TpYkcPbq+R7aehTm/OQ9zEbUs18e/7YQi9z6j";
  // In order: nothing, one character too few, one too many, another algorithm mark, a comment with
  // no key under it, and a third line.
  for (std::string bad :
       {std::string(), pub.substr(1), pub + "A", "RX" + pub.substr(2),
        std::string("untrusted comment: only\n"), std::string(kMinisignPub) + "extra\n"})
    EXPECT_FALSE(parsePublicKey(bad)) << bad;

  std::string key = kMinisignKey;
  std::string blobLine = key.substr(key.find('\n') + 1);
  // Decodes the sample key, sets one byte and encodes it again. The offsets used below follow
  // minisign's layout: the protection mark starts at 2, the checksum algorithm at 4, and 157 is
  // the last byte of the checksum.
  auto keyWith = [&](size_t offset, char byte) {
    std::string raw(158, '\0');
    size_t got = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), blobLine.data(),
                      blobLine.size() - 1, nullptr, &got, nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw[offset] = byte;
    // The encoded length counts a closing NUL. Going through c_str() below drops it, so it does
    // not end up inside the key file.
    std::string b64(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_ORIGINAL);
    return "untrusted comment: k\n" + std::string(b64.c_str()) + "\n";
  };
  auto damaged = generateSecretKey();
  ASSERT_TRUE(damaged);
  // Byte 40 lies in the second half of libsodium's 64-byte secret key, where bytes 0 to 31 are the
  // seed and 32 to 63 the public key.
  damaged->key[40] ^= 1;  // the public half no longer matches the seed
  // The expected text keeps the cases apart, so that a key refused for another reason than the one
  // named fails the test. "RWQ=" decodes to two bytes, far short of a whole key.
  struct KeyCase {
    const char* name;
    std::string text;
    const char* error;
  } keys[] = {
      {"unknown protection", keyWith(2, 'X'), "unknown key protection"},
      {"unknown checksum algorithm", keyWith(4, 'C'), "checksum algorithm"},
      {"checksum wrong", keyWith(157, 1), "checksum does not match"},
      {"halves disagree", secretKeyFile(*damaged), "two halves"},
      {"not a key", "untrusted comment: k\nRWQ=\n", "not a minisign secret key"},
      {"no comment line", blobLine, "not a minisign secret key"},
  };
  for (const KeyCase& c : keys) {
    auto r = parseSecretKey(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos)
        << c.name << ": " << r.error().text();
  }
}

TEST(Minisign, PasswordProtectedKeySaysHowToRemoveThePassword) {
  // minisign's own format with the scrypt marker: refused with the remedy.
  std::string key = kMinisignKey;
  size_t start = key.find('\n') + 1;
  // Leaves out the final newline, since the decoder is called with no characters to ignore and
  // would stop at it.
  std::string b64 = key.substr(start, key.size() - start - 1);
  unsigned char raw[158];
  size_t got = 0;
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, b64.data(), b64.size(), nullptr, &got, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // Just these two bytes change, so the protection mark alone decides the refusal. The "unknown
  // protection" case above, with "X" at the same offset, gets a different error.
  raw[2] = 'S';
  raw[3] = 'c';
  // The macro's length includes the closing NUL, which lets the buffer be appended as a C string
  // below.
  char out[sodium_base64_ENCODED_LEN(158, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  auto r = parseSecretKey(std::string("untrusted comment: k\n") + out + "\n");
  ASSERT_FALSE(r);
  // The message has to contain the command itself, so that the user can act on it.
  EXPECT_NE(r.error().text().find("minisign -C -W"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace vorn::release
