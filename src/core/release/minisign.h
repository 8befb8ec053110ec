// Ed25519 keys and signatures in minisign's file formats, so that a release
// signed here verifies with minisign and one signed by minisign verifies here:
//
//   public key   "RW..." = base64("Ed" | key id (8) | Ed25519 public key (32))
//   secret key   base64("Ed" | kdf | "B2" | salt (32) | ops (8) | mem (8) |
//                       key id (8) | Ed25519 secret key (64) | BLAKE2b-256 check (32));
//                only unencrypted keys (kdf "\0\0", as `minisign -G -W` makes)
//   signature    untrusted comment: <text>
//                base64("ED" or "Ed" | key id (8) | signature (64))
//                trusted comment: <text>
//                base64(signature over the first signature and the trusted comment)
//
// "ED" signs the BLAKE2b-512 hash of the message (minisign's default), "Ed" the
// message itself; both verify, new signatures are "ED".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vorn::release {

inline constexpr size_t kKeyIdSize = 8;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSecretKeySize = 64;
inline constexpr size_t kSignatureSize = 64;
// minisign's own limits on its comment lines.
inline constexpr size_t kMaxUntrustedComment = 1024;
inline constexpr size_t kMaxTrustedComment = 8192;
// A signature file is four short lines; anything larger is refused unread.
inline constexpr size_t kMaxSignatureFileBytes = 16384;

using KeyId = std::array<uint8_t, kKeyIdSize>;

struct PublicKey {
  KeyId id{};
  std::array<uint8_t, kPublicKeySize> key{};
  bool operator==(const PublicKey&) const = default;
};

// The key's base64 line ("RW..."), or a whole .pub file (comment line, key line).
Result<PublicKey> parsePublicKey(std::string_view text);
// The base64 line, without a line end.
std::string publicKeyLine(const PublicKey& key);
// A .pub file: "untrusted comment: minisign public key <ID>" and the key line.
std::string publicKeyFile(const PublicKey& key);
// The key id as minisign prints it: the 8 bytes as a little-endian number in
// upper-case hexadecimal ("97FED04340F53F98").
std::string keyIdText(const KeyId& id);

// A secret key; its bytes are wiped when it goes.
struct SecretKey {
  KeyId id{};
  std::array<uint8_t, kSecretKeySize> key{};  // seed (32) then public key (32)
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();
  PublicKey publicKey() const;
};

// A new key pair with a random key id.
Result<SecretKey> generateSecretKey();
// An unencrypted minisign secret key file. A password-protected one is
// refused with a text that says how to remove the password.
Result<SecretKey> parseSecretKey(std::string_view text);
// The secret key file, unencrypted (kdf "\0\0"); minisign -S -s reads it.
std::string secretKeyFile(const SecretKey& key);

enum class SignatureAlgorithm {
  legacy,     // "Ed": over the message itself
  prehashed,  // "ED": over the message's BLAKE2b-512 hash
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
  KeyId keyId{};
  std::array<uint8_t, kSignatureSize> signature{};
  std::string untrustedComment;  // without its "untrusted comment: " prefix
  std::string trustedComment;    // without its "trusted comment: " prefix
  std::array<uint8_t, kSignatureSize> globalSignature{};  // over signature | trusted comment
};

// Reads a signature file (at most kMaxSignatureFileBytes; "\r\n" line ends
// taken too). Only the form is checked here; verify() checks the signatures.
Result<Signature> parseSignature(std::string_view text);
// The four lines, each ended by "\n".
std::string signatureFile(const Signature& sig);

// A prehashed ("ED") signature of message by key. The comments must be one
// line each (no control characters but tab) and within minisign's limits.
Result<Signature> sign(
    const SecretKey& key, std::string_view message, std::string_view trustedComment,
    std::string_view untrustedComment = "signature from vorn-release secret key");

// Checks both signatures with the key among keys whose id the signature
// names. Answers that key's index. The error names an unknown key id, a
// signature that does not match the message, or a trusted comment that does
// not match its signature.
Result<size_t> verify(std::string_view message, const Signature& sig,
                      const std::vector<PublicKey>& keys);
// Whether any of keys has the id the signature names.
bool knowsKey(const Signature& sig, const std::vector<PublicKey>& keys);

}  // namespace vorn::release
