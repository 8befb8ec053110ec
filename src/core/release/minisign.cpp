// minisign's key and signature files over libsodium's Ed25519 and BLAKE2b.
#include "core/release/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

namespace vorn::release {
namespace {

// Reads and writes minisign's public key, secret key and signature files, and makes and checks the
// signatures. Each parser splits the text into lines, decodes a base64 line of exactly known
// length into a blob and copies its fields out at fixed offsets; the writers lay out the same
// blobs. A signature comes in two parts: one over the message or its hash, and a global one over
// the first signature followed by the trusted comment. sign makes both in that order and verify
// demands both from the same key, whereas parsing alone proves nothing about who signed.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr size_t kSaltSize = 32;
constexpr size_t kChecksumSize = 32;
// "Ed" | id | key
constexpr size_t kPublicKeyBlob = 2 + kKeyIdSize + kPublicKeySize;
// "Ed" | kdf | "B2" | salt | opslimit | memlimit | id | key | checksum
constexpr size_t kSecretKeyBlob =
    2 + 2 + 2 + kSaltSize + 8 + 8 + kKeyIdSize + kSecretKeySize + kChecksumSize;
// "ED"/"Ed" | id | signature
constexpr size_t kSignatureBlob = 2 + kKeyIdSize + kSignatureSize;

// The static is initialised once even when several threads arrive together. sodium_init gives 1
// when the library was already started, so only a negative result is a failure.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string toBase64(const uint8_t* data, size_t size) {
  // The computed length counts the terminating zero that sodium_bin2base64 writes, so the string
  // is cut back to the text afterwards: 42 bytes need 57 places and leave 56 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Exactly want bytes of padded standard base64, nothing else on the line.
bool fromBase64(std::string_view text, uint8_t* out, size_t want) {
  // Padded base64 takes four characters for every three bytes begun, so 42 bytes allow at most 4 *
  // 14 = 56 characters and longer text is refused before decoding.
  if (text.empty() || text.size() > 4 * ((want + 2) / 3)) return false;
  size_t got = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, want, text.data(), text.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success. Only comparing that pointer with the end of the text catches trailing characters, and
  // comparing the count catches a short value.
  return got == want && end == text.data() + text.size();
}

// Splits text into lines at "\n", dropping a "\r" before it. A last line
// without its "\n" counts too; nothing after the last "\n" adds no line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// True for an empty string too, so blank lines at the end of a file are accepted.
bool onlySpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A comment must stay on its line and print safely: no control characters but tab.
bool oneLine(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Covers the algorithm mark, the id and the key, but not the salt or the limits. The parts are
// hashed one after another, so no joined copy of the secret key is made.
void checksum(const SecretKey& key, uint8_t out[kChecksumSize]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kChecksumSize);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&st, key.id.data(), key.id.size());
  crypto_generichash_update(&st, key.key.data(), key.key.size());
  crypto_generichash_final(&st, out, kChecksumSize);
}

// The unkeyed 64-byte BLAKE2b hash that a prehashed signature covers in place of the message.
std::array<uint8_t, crypto_generichash_BYTES_MAX> blake2b512(std::string_view message) {
  std::array<uint8_t, crypto_generichash_BYTES_MAX> h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  return h;
}

// The message the trusted comment's signature covers.
std::string globalMessage(const Signature& sig) {
  std::string m(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  m += sig.trustedComment;
  return m;
}

}  // namespace

// ---- public keys ----

Result<PublicKey> parsePublicKey(std::string_view text) {
  if (text.size() > kMaxUntrustedComment + 256) return Error("public key: too long");
  std::string_view line = trimSpace(text);
  // Takes either a whole key file or the bare key line. rfind with position 0 looks only at the
  // start, so this asks whether the text begins with the prefix.
  if (line.rfind(kUntrustedPrefix, 0) == 0) {
    auto ls = lines(line);
    if (ls.size() < 2) return Error("public key: no key line after the comment");
    // Blank lines may follow the key line, but a second key or other text is refused, not ignored.
    for (size_t i = 2; i < ls.size(); i++)
      if (!onlySpace(ls[i])) return Error("public key: unexpected text after the key line");
    line = trimSpace(ls[1]);
  }
  uint8_t blob[kPublicKeyBlob];
  if (!fromBase64(line, blob, sizeof blob))
    return Error("public key: not a minisign public key (expected RW... in base64)");
  if (blob[0] != 'E' || blob[1] != 'd') return Error("public key: not an Ed25519 key");
  PublicKey k;
  std::memcpy(k.id.data(), blob + 2, kKeyIdSize);
  std::memcpy(k.key.data(), blob + 2 + kKeyIdSize, kPublicKeySize);
  return k;
}

// The inverse of parsePublicKey's bare form; manifests keep their next_keys in this form.
std::string publicKeyLine(const PublicKey& key) {
  uint8_t blob[kPublicKeyBlob] = {'E', 'd'};
  std::memcpy(blob + 2, key.id.data(), kKeyIdSize);
  std::memcpy(blob + 2 + kKeyIdSize, key.key.data(), kPublicKeySize);
  return toBase64(blob, sizeof blob);
}

std::string publicKeyFile(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + keyIdText(key.id) + "\n" +
         publicKeyLine(key) + "\n";
}

std::string keyIdText(const KeyId& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The id is shown as a little-endian number, last byte first: bytes 01 02 up to 08 print as
  // 0807060504030201. The decrement sits in the test because an unsigned index cannot go below
  // zero.
  for (size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

// ---- secret keys ----

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

// Nothing is computed on the curve: libsodium's Ed25519 secret key holds the seed followed by the
// public key, and the call copies that second half.
PublicKey SecretKey::publicKey() const {
  PublicKey p;
  p.id = id;
  crypto_sign_ed25519_sk_to_pk(p.key.data(), key.data());
  return p;
}

Result<SecretKey> generateSecretKey() {
  if (!sodiumReady()) return Error("keygen: the crypto library failed to start");
  SecretKey k;
  std::array<uint8_t, kPublicKeySize> pk{};
  if (crypto_sign_keypair(pk.data(), k.key.data()) != 0)
    return Error("keygen: the crypto library failed");
  // The id is random and not derived from the key. It only helps to find the right key, so two
  // keys could share one.
  randombytes_buf(k.id.data(), k.id.size());
  return k;
}

Result<SecretKey> parseSecretKey(std::string_view text) {
  if (!sodiumReady()) return Error("secret key: the crypto library failed to start");
  if (text.size() > kMaxUntrustedComment + 512) return Error("secret key: file too long");
  auto ls = lines(text);
  if (ls.size() < 2 || ls[0].rfind(kUntrustedPrefix, 0) != 0)
    return Error("secret key: not a minisign secret key file");
  for (size_t i = 2; i < ls.size(); i++)
    if (!onlySpace(ls[i])) return Error("secret key: unexpected text after the key line");
  std::array<uint8_t, kSecretKeyBlob> blob{};
  // Declared after the blob and so destroyed before it, which wipes the decoded secret on every
  // way out, early errors included.
  struct Wipe {
    std::array<uint8_t, kSecretKeyBlob>& b;
    ~Wipe() { sodium_memzero(b.data(), b.size()); }
  } wipe{blob};
  if (!fromBase64(trimSpace(ls[1]), blob.data(), blob.size()))
    return Error("secret key: not a minisign secret key file");
  const uint8_t* p = blob.data();
  if (p[0] != 'E' || p[1] != 'd') return Error("secret key: not an Ed25519 key");
  if (p[2] == 'S' && p[3] == 'c')
    return Error(
        "secret key: protected by a password; remove the password with "
        "\"minisign -C -W -s FILE\" on the signing machine");
  // Two zero bytes mean that the key is stored without a password, the one form read here.
  if (p[2] != 0 || p[3] != 0) return Error("secret key: unknown key protection");
  if (p[4] != 'B' || p[5] != '2') return Error("secret key: unknown checksum algorithm");
  // Skips three two-byte marks, the salt and two eight-byte limits: 6 + 32 + 16 puts the id at
  // offset 54. secretKeyFile uses the same sum.
  const uint8_t* rest = p + 6 + kSaltSize + 16;
  SecretKey k;
  std::memcpy(k.id.data(), rest, kKeyIdSize);
  std::memcpy(k.key.data(), rest + kKeyIdSize, kSecretKeySize);
  const uint8_t* stored = rest + kKeyIdSize + kSecretKeySize;
  // minisign -W leaves the checksum zero; any other value must be right.
  uint8_t want[kChecksumSize];
  checksum(k, want);
  bool zero = sodium_is_zero(stored, kChecksumSize);
  // A checksum of zeros is let through here, so for such a file damage to the key's two halves is
  // left for the comparison below to find.
  if (!zero && sodium_memcmp(stored, want, kChecksumSize) != 0)
    return Error("secret key: checksum does not match (damaged file)");
  // The public half must be the one the seed makes.
  std::array<uint8_t, kPublicKeySize> pk{};
  std::array<uint8_t, kSecretKeySize> again{};
  // Only the seed, the first half of the key, is read; the whole key is built again from it and
  // compared. With a wrong public half, signatures would be made that no one could verify.
  crypto_sign_seed_keypair(pk.data(), again.data(), k.key.data());
  bool same = sodium_memcmp(again.data(), k.key.data(), again.size()) == 0;
  // Wiped before the result is looked at, so the copy is gone on both paths.
  sodium_memzero(again.data(), again.size());
  if (!same) return Error("secret key: damaged file (its two halves do not match)");
  return k;
}

std::string secretKeyFile(const SecretKey& key) {
  // The bytes not set below stay zero: the protection mark, salt and limits, which is how
  // parseSecretKey recognises a key without a password.
  std::array<uint8_t, kSecretKeyBlob> blob{};
  blob[0] = 'E';
  blob[1] = 'd';
  blob[4] = 'B';
  blob[5] = '2';
  uint8_t* rest = blob.data() + 6 + kSaltSize + 16;
  std::memcpy(rest, key.id.data(), kKeyIdSize);
  std::memcpy(rest + kKeyIdSize, key.key.data(), kSecretKeySize);
  // Written last, into the place right after the key, where parseSecretKey looks for it.
  checksum(key, rest + kKeyIdSize + kSecretKeySize);
  std::string out = std::string(kUntrustedPrefix) + "vorn-release secret key (not encrypted)\n" +
                    toBase64(blob.data(), blob.size()) + "\n";
  sodium_memzero(blob.data(), blob.size());
  return out;
}

// ---- signatures ----

Result<Signature> parseSignature(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return Error("signature: file too long");
  auto ls = lines(text);
  if (ls.size() < 4) return Error("signature: expected four lines");
  for (size_t i = 4; i < ls.size(); i++)
    if (!onlySpace(ls[i])) return Error("signature: unexpected text after the fourth line");
  Signature sig;
  if (ls[0].rfind(kUntrustedPrefix, 0) != 0)
    return Error("signature: the first line must start with \"untrusted comment: \"");
  sig.untrustedComment = ls[0].substr(std::strlen(kUntrustedPrefix));
  // lines() has already split at line feeds, so this catches other control characters, such as a
  // carriage return in the middle of the comment.
  if (sig.untrustedComment.size() > kMaxUntrustedComment || !oneLine(sig.untrustedComment))
    return Error("signature: bad untrusted comment");
  uint8_t blob[kSignatureBlob];
  if (!fromBase64(trimSpace(ls[1]), blob, sizeof blob))
    return Error("signature: the second line is not a minisign signature");
  // The case of the second letter is the whole difference: "ED" signs the BLAKE2b hash of the
  // message, "Ed" the message itself.
  if (blob[0] == 'E' && blob[1] == 'D')
    sig.algorithm = SignatureAlgorithm::prehashed;
  else if (blob[0] == 'E' && blob[1] == 'd')
    sig.algorithm = SignatureAlgorithm::legacy;
  else
    return Error("signature: unknown signature algorithm");
  std::memcpy(sig.keyId.data(), blob + 2, kKeyIdSize);
  std::memcpy(sig.signature.data(), blob + 2 + kKeyIdSize, kSignatureSize);
  if (ls[2].rfind(kTrustedPrefix, 0) != 0)
    return Error("signature: the third line must start with \"trusted comment: \"");
  // Taken without trimming, because the global signature covers the comment's exact bytes,
  // trailing spaces included.
  sig.trustedComment = ls[2].substr(std::strlen(kTrustedPrefix));
  if (sig.trustedComment.size() > kMaxTrustedComment || !oneLine(sig.trustedComment))
    return Error("signature: bad trusted comment");
  if (!fromBase64(trimSpace(ls[3]), sig.globalSignature.data(), sig.globalSignature.size()))
    return Error("signature: the fourth line is not a signature");
  return sig;
}

// Writes the four lines in the order parseSignature reads them. The comments go out as they are,
// so they must already be single lines; sign and parseSignature both see to that.
std::string signatureFile(const Signature& sig) {
  uint8_t blob[kSignatureBlob];
  blob[0] = 'E';
  blob[1] = sig.algorithm == SignatureAlgorithm::prehashed ? 'D' : 'd';
  std::memcpy(blob + 2, sig.keyId.data(), kKeyIdSize);
  std::memcpy(blob + 2 + kKeyIdSize, sig.signature.data(), kSignatureSize);
  return std::string(kUntrustedPrefix) + sig.untrustedComment + "\n" + toBase64(blob, sizeof blob) +
         "\n" + kTrustedPrefix + sig.trustedComment + "\n" +
         toBase64(sig.globalSignature.data(), sig.globalSignature.size()) + "\n";
}

Result<Signature> sign(const SecretKey& key, std::string_view message,
                       std::string_view trustedComment, std::string_view untrustedComment) {
  if (!sodiumReady()) return Error("sign: the crypto library failed to start");
  // A line break in a comment would shift the lines after it and make the signature file
  // unreadable, so it is refused before anything is signed.
  if (trustedComment.size() > kMaxTrustedComment || !oneLine(trustedComment))
    return Error("sign: the trusted comment must be one line of at most 8192 bytes");
  if (untrustedComment.size() > kMaxUntrustedComment || !oneLine(untrustedComment))
    return Error("sign: the untrusted comment must be one line of at most 1024 bytes");
  Signature sig;
  sig.algorithm = SignatureAlgorithm::prehashed;
  sig.keyId = key.id;
  sig.untrustedComment = untrustedComment;
  sig.trustedComment = trustedComment;
  auto h = blake2b512(message);
  if (crypto_sign_detached(sig.signature.data(), nullptr, h.data(), h.size(), key.key.data()) != 0)
    return Error("sign: the crypto library failed");
  // Must follow the first signature, since its bytes open this message.
  std::string global = globalMessage(sig);
  if (crypto_sign_detached(sig.globalSignature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                           key.key.data()) != 0)
    return Error("sign: the crypto library failed");
  return sig;
}

// Compares ids only. A match says which key to try, not that the signature is good; that takes
// verify.
bool knowsKey(const Signature& sig, const std::vector<PublicKey>& keys) {
  for (const PublicKey& k : keys)
    if (k.id == sig.keyId) return true;
  return false;
}

Result<size_t> verify(std::string_view message, const Signature& sig,
                      const std::vector<PublicKey>& keys) {
  if (!sodiumReady()) return Error("verify: the crypto library failed to start");
  // These two remember how far any key got, so that the error after the loop can name the step
  // that failed.
  bool known = false;
  bool messageOk = false;
  std::array<uint8_t, crypto_generichash_BYTES_MAX> h{};
  // Hashed once, before the loop, however many keys share the id. For a legacy signature the array
  // stays zero and is not used.
  if (sig.algorithm == SignatureAlgorithm::prehashed) h = blake2b512(message);
  std::string global = globalMessage(sig);
  for (size_t i = 0; i < keys.size(); i++) {
    const PublicKey& k = keys[i];
    if (k.id != sig.keyId) continue;
    known = true;
    int r =
        sig.algorithm == SignatureAlgorithm::prehashed
            ? crypto_sign_verify_detached(sig.signature.data(), h.data(), h.size(), k.key.data())
            : crypto_sign_verify_detached(sig.signature.data(),
                                          reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), k.key.data());
    // Another key in the list may carry the same id, so a mismatch moves on to the next key and
    // does not end the search.
    if (r != 0) continue;
    messageOk = true;
    // The same key must also have signed the trusted comment. Only then is its position in the
    // list returned, which tells the caller which key it was.
    if (crypto_sign_verify_detached(sig.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), k.key.data()) == 0)
      return i;
  }
  // Ordered from the earliest failure to the latest: no key with this id, no such key fits the
  // message, or the message fits but the comment does not.
  if (!known) return Error("signature made by an unknown key " + keyIdText(sig.keyId));
  if (!messageOk) return Error("signature does not match the signed file");
  return Error("signature of the trusted comment does not match");
}

}  // namespace vorn::release
