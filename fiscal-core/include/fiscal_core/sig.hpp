#pragma once
// The till's ECDSA P-256 key (also used as the tax-authority client key) and
// the check of signatures made by others. Signing uses RFC 6979 deterministic
// nonces with SHA-256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fiscal_core::sig {

using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;       // a SHA-256 digest
using Signature = std::array<std::uint8_t, 64>;  // r then s, 32 bytes each, big-endian

inline constexpr std::size_t kSpkiSize = 91;  // SubjectPublicKeyInfo, uncompressed point
inline constexpr std::size_t kMaxDerSignature = 73;

struct SigError {
  enum Kind {
    InvalidKey,    // "invalid key: {detail}", detail = the decoder's message
    BadSignature,  // "signature does not verify"
  };
  Kind kind;
  std::string detail;

  std::string message() const;
  bool operator==(const SigError&) const = default;
};

inline std::string to_string(const SigError& e) { return e.message(); }

class TillKey {
 public:
  // A new key, its scalar drawn uniformly from the non-zero scalars with the
  // operating system's random source.
  static TillKey generate();

  // PKCS#8 DER (id-ecPublicKey, named curve prime256v1; the public key is
  // included in the inner ECPrivateKey).
  std::expected<Bytes, SigError> to_pkcs8_der() const;

  // Reads an unencrypted PKCS#8 DER document of a P-256 key (with or without
  // the public key inside; if present it must match the private scalar).
  static std::expected<TillKey, SigError> from_pkcs8_der(std::span<const std::uint8_t> der);

  // SubjectPublicKeyInfo DER, 91 bytes.
  Bytes spki_der() const;

  // Signs the 32 bytes as the message: the signed digest is SHA-256(hash).
  // Deterministic: the same key and hash give the same 64 bytes.
  Signature sign_hash(std::span<const std::uint8_t, 32> hash) const;

  // DER signature (SEQUENCE of INTEGER r, s; at most 73 bytes) over
  // SHA-256(message), deterministic.
  Bytes sign_message_der(std::span<const std::uint8_t> message) const;

 private:
  struct Impl;
  explicit TillKey(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;  // immutable, shared between copies
};

// Checks a 64-byte signature (r then s) over SHA-256(message) against a
// SubjectPublicKeyInfo DER key. A key error is reported before any signature
// error.
std::expected<void, SigError> verify_message(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> message,
                                             std::span<const std::uint8_t> signature);

// The check of many 64-byte signatures under one key: the key is decoded
// and the verifier built once. One thread at a time.
class Verifier {
 public:
  static std::expected<Verifier, SigError> create(std::span<const std::uint8_t> spki);
  // As verify_message, without decoding the key again.
  std::expected<void, SigError> verify(std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> signature) const;

 private:
  struct Impl;
  explicit Verifier(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The same check for a DER signature (as made by sign_message_der); the
// encoding must be strict DER.
std::expected<void, SigError> verify_message_der(std::span<const std::uint8_t> spki,
                                                 std::span<const std::uint8_t> message,
                                                 std::span<const std::uint8_t> der_signature);

}  // namespace fiscal_core::sig
