/*
 * Creates, stores and loads P-256 ECDSA keys with Botan, signs with them and verifies signatures
 * over SHA-256. A TillKey comes from the system random source or from PKCS#8 DER; its public half
 * leaves as SPKI DER, which is what the verifying side takes in. Signatures come in two forms,
 * fixed-width r || s and DER, each with its own verifying path. Where a function returns
 * std::expected, decoding and verification exceptions become a SigError: InvalidKey with a reason,
 * or BadSignature without one.
 */
#include <fiscal_core/sig.hpp>

#include <algorithm>
#include <exception>
#include <optional>

#include <botan/asn1_obj.h>
#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>

namespace fiscal_core::sig {
namespace {

// AlgorithmIdentifier of a P-256 key: id-ecPublicKey (1.2.840.10045.2.1)
// with the named curve prime256v1 (1.2.840.10045.3.1.7).
constexpr std::uint8_t kP256Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Fixed DER framing of the two documents we write. Every length is fixed
// for P-256 (32-byte scalar, 65-byte uncompressed point), so the bytes
// around the key material never change.
//   SubjectPublicKeyInfo ::= SEQUENCE { algorithm, BIT STRING (0x00 || point) }
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                        0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
//   PrivateKeyInfo ::= SEQUENCE { INTEGER 0, algorithm, OCTET STRING (
//     ECPrivateKey ::= SEQUENCE { INTEGER 1, OCTET STRING x, [1] BIT STRING point }) }
constexpr std::uint8_t kPkcs8Prefix[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
                                         0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                         0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::uint8_t kPkcs8PointPrefix[] = {0xA1, 0x44, 0x03, 0x42, 0x00};

constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 65;
static_assert(sizeof kSpkiPrefix + kPointSize == kSpkiSize);

// With this scheme Botan applies SHA-256 to whatever bytes it is given. Signers and verifiers
// share the string, since a signature made under another scheme would not verify.
const char* kEmsa = "EMSA1(SHA-256)";

const Botan::EC_Group& p256() {
  static const Botan::EC_Group group("secp256r1");
  return group;
}

SigError invalid_key(std::string msg) { return SigError{SigError::InvalidKey, std::move(msg)}; }
SigError bad_signature() { return SigError{SigError::BadSignature, {}}; }

// The four-iterator std::equal compares lengths too, so a mere prefix of b does not match.
bool same_bytes(const std::vector<std::uint8_t>& a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Checks the AlgorithmIdentifier names an EC key on P-256; answers the
// reason when it does not.
std::optional<std::string> check_algorithm(const Botan::AlgorithmIdentifier& alg) {
  const auto oid = Botan::OID("1.2.840.10045.2.1");
  if (alg.get_oid() != oid) return "not an EC key (algorithm " + alg.get_oid().to_string() + ")";
  // The parameters are compared as encoded bytes, tag and length included. Absent parameters or a
  // curve spelled out in full are refused, even if that curve would be P-256.
  if (!same_bytes(alg.get_parameters(), kP256Oid)) return std::string("the curve is not P-256 (prime256v1)");
  return std::nullopt;
}

// A valid, finite point of P-256 from its SEC1 encoding, or throws.
Botan::PointGFp decode_point(const std::uint8_t* bits, std::size_t len) {
  // OS2ECP throws on malformed input, and the callers turn that into InvalidKey. SEC1 also has a
  // one-byte encoding of infinity, which can decode without a throw, hence the next check.
  Botan::PointGFp pt = p256().OS2ECP(bits, len);
  if (pt.is_zero()) throw Botan::Decoding_Error("public point is the point at infinity");
  if (!pt.on_the_curve()) throw Botan::Decoding_Error("public point is not on the curve");
  return pt;
}

// Reads the public key for both verification paths. The structure is parsed to its end first, so
// trailing bytes are refused. The algorithm is checked before the point, so that a key on another
// curve is reported as such and not as a bad point.
std::expected<Botan::ECDSA_PublicKey, SigError> decode_spki(std::span<const std::uint8_t> spki) {
  try {
    Botan::AlgorithmIdentifier alg;
    std::vector<std::uint8_t> bits;
    Botan::BER_Decoder(spki.data(), spki.size())
        .start_cons(Botan::SEQUENCE)
        .decode(alg)
        .decode(bits, Botan::BIT_STRING)
        .end_cons()
        .verify_end();
    if (auto why = check_algorithm(alg)) return std::unexpected(invalid_key(*why));
    return Botan::ECDSA_PublicKey(p256(), decode_point(bits.data(), bits.size()));
  } catch (const std::exception& e) {
    return std::unexpected(invalid_key(e.what()));
  }
}

}  // namespace

std::string SigError::message() const {
  if (kind == InvalidKey) return "invalid key: " + detail;
  return "signature does not verify";
}

struct TillKey::Impl {
  Botan::ECDSA_PrivateKey key;
  Bytes spki;

  // x must already lie in [1, n - 1]: Botan takes a zero here as a request to generate a random
  // key. The SPKI is built once, with the 65-byte uncompressed point at its end, where
  // to_pkcs8_der picks it up again.
  explicit Impl(const Botan::BigInt& x) : key(Botan::system_rng(), p256(), x) {
    const auto point = key.public_point().encode(Botan::PointGFp::UNCOMPRESSED);
    spki.assign(std::begin(kSpkiPrefix), std::end(kSpkiPrefix));
    spki.insert(spki.end(), point.begin(), point.end());
  }
};

TillKey::TillKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

TillKey TillKey::generate() {
  // Uniform in [1, n-1], from the operating system's random source.
  const Botan::BigInt x = p256().random_scalar(Botan::system_rng());
  return TillKey(std::make_shared<const Impl>(x));
}

std::expected<Bytes, SigError> TillKey::to_pkcs8_der() const {
  try {
    Bytes out(std::begin(kPkcs8Prefix), std::end(kPkcs8Prefix));
    // Padded on the left with zeros to 32 bytes, because the prefix states a fixed length: x = 1
    // becomes 31 zero bytes and 0x01.
    const auto x = Botan::BigInt::encode_1363(impl_->key.private_value(), kScalarSize);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), std::begin(kPkcs8PointPrefix), std::end(kPkcs8PointPrefix));
    out.insert(out.end(), impl_->spki.end() - kPointSize, impl_->spki.end());
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(invalid_key(e.what()));
  }
}

// Works inwards: the PKCS#8 layer, the EC structure inside its octet string, then the numbers. The
// public point is recomputed from the scalar, so a key stored without one loads as well; a stored
// point serves only as a cross-check.
std::expected<TillKey, SigError> TillKey::from_pkcs8_der(std::span<const std::uint8_t> der) {
  try {
    std::size_t version = 0;
    Botan::AlgorithmIdentifier alg;
    Botan::secure_vector<std::uint8_t> ec_key;
    Botan::BER_Decoder outer(der.data(), der.size());
    Botan::BER_Decoder info = outer.start_cons(Botan::SEQUENCE);
    info.decode(version).decode(alg).decode(ec_key, Botan::OCTET_STRING);
    // end_cons throws if fields are left unread, so the optional ones are skipped first.
    info.discard_remaining();  // optional attributes / public key of PKCS#8 v2
    info.end_cons();
    outer.verify_end();
    if (version > 1) return std::unexpected(invalid_key("unsupported PKCS#8 version " + std::to_string(version)));
    if (auto why = check_algorithm(alg)) return std::unexpected(invalid_key(*why));

    // ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET STRING,
    //   [0] parameters OPTIONAL, [1] publicKey BIT STRING OPTIONAL }
    std::size_t ec_version = 0;
    Botan::secure_vector<std::uint8_t> scalar;
    Botan::BER_Decoder ec_outer(ec_key);
    Botan::BER_Decoder ec = ec_outer.start_cons(Botan::SEQUENCE);
    ec.decode(ec_version).decode(scalar, Botan::OCTET_STRING);
    std::vector<std::uint8_t> public_bits;
    bool has_public = false;
    // The optional fields are told apart by tag, so they may come in either order; an unknown tag
    // is refused.
    while (ec.more_items()) {
      Botan::BER_Object obj = ec.get_next_object();
      const auto ctx = Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED);
      if (obj.is_a(0, ctx)) {
        const std::span<const std::uint8_t> params(obj.bits(), obj.length());
        if (!std::equal(params.begin(), params.end(), std::begin(kP256Oid), std::end(kP256Oid)))
          return std::unexpected(invalid_key("the curve is not P-256 (prime256v1)"));
      } else if (obj.is_a(1, ctx)) {
        Botan::BER_Decoder(obj).decode(public_bits, Botan::BIT_STRING).verify_end();
        has_public = true;
      } else {
        return std::unexpected(invalid_key("unexpected field in EC private key"));
      }
    }
    ec.end_cons();
    ec_outer.verify_end();
    if (ec_version != 1)
      return std::unexpected(invalid_key("unsupported EC private key version " + std::to_string(ec_version)));

    const Botan::BigInt x(scalar.data(), scalar.size());
    // The value is checked, not the byte length: a shorter or zero-padded scalar passes. Zero must
    // stop here, before Impl would answer it with a random key.
    if (x.is_zero() || x >= p256().get_order()) return std::unexpected(invalid_key("private scalar out of range"));
    auto impl = std::make_shared<const Impl>(x);
    if (has_public) {
      const Botan::PointGFp given = decode_point(public_bits.data(), public_bits.size());
      if (given != impl->key.public_point())
        return std::unexpected(invalid_key("public key does not belong to the private key"));
    }
    return TillKey(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(invalid_key(e.what()));
  }
}

Bytes TillKey::spki_der() const { return impl_->spki; }

// The 32 bytes go in as the message, so the signer hashes them once more; Verifier::verify accepts
// the result when given the same 32 bytes as its message. The signer is created per call, which
// leaves the shared const Impl unchanged.
Signature TillKey::sign_hash(std::span<const std::uint8_t, 32> hash) const {
  // IEEE 1363 form is r || s, each padded to 32 bytes.
  Botan::PK_Signer signer(impl_->key, Botan::system_rng(), kEmsa, Botan::IEEE_1363);
  const auto raw = signer.sign_message(hash.data(), hash.size(), Botan::system_rng());
  Signature out{};
  std::copy_n(raw.begin(), out.size(), out.begin());
  return out;
}

// Gives a DER sequence of r and s whose length varies with their values, the form
// verify_message_der takes.
Bytes TillKey::sign_message_der(std::span<const std::uint8_t> message) const {
  Botan::PK_Signer signer(impl_->key, Botan::system_rng(), kEmsa, Botan::DER_SEQUENCE);
  return signer.sign_message(message.data(), message.size(), Botan::system_rng());
}

namespace {

// r and s must be in [1, n - 1]; the library is not asked about the rest.
bool scalars_in_range(std::span<const std::uint8_t> signature) {
  const auto& n = p256().get_order();
  const Botan::BigInt r(signature.data(), 32);
  const Botan::BigInt s(signature.data() + 32, 32);
  return !(r.is_zero() || s.is_zero() || r >= n || s >= n);
}

}  // namespace

// Member order matters: key is initialised before the verifier that refers to it. A copied or
// moved Impl would leave that reference on the old object, so Impl stays at one address behind a
// shared_ptr.
struct Verifier::Impl {
  explicit Impl(Botan::ECDSA_PublicKey k) : key(std::move(k)), verifier(key, kEmsa, Botan::IEEE_1363) {}
  Botan::ECDSA_PublicKey key;
  Botan::PK_Verifier verifier;  // refers to key
};

Verifier::Verifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<Verifier, SigError> Verifier::create(std::span<const std::uint8_t> spki) {
  auto key = decode_spki(spki);
  if (!key) return std::unexpected(std::move(key.error()));
  try {
    return Verifier(std::make_shared<Impl>(std::move(*key)));
  } catch (const std::exception& e) {
    return std::unexpected(invalid_key(e.what()));
  }
}

// A wrong length, a scalar out of range, a mismatch and an exception all end in the same
// BadSignature. The Botan verifier holds hashing state, so although the method is const, calls on
// one Verifier must not overlap.
std::expected<void, SigError> Verifier::verify(std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> signature) const {
  // The length test must come first, as scalars_in_range reads 64 bytes.
  if (signature.size() != 64 || !scalars_in_range(signature)) return std::unexpected(bad_signature());
  try {
    if (!impl_->verifier.verify_message(message.data(), message.size(), signature.data(), signature.size()))
      return std::unexpected(bad_signature());
  } catch (const std::exception&) {
    return std::unexpected(bad_signature());
  }
  return {};
}

std::expected<void, SigError> verify_message(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> message,
                                             std::span<const std::uint8_t> signature) {
  auto verifier = Verifier::create(spki);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  return verifier->verify(message, signature);
}

std::expected<void, SigError> verify_message_der(std::span<const std::uint8_t> spki,
                                                 std::span<const std::uint8_t> message,
                                                 std::span<const std::uint8_t> der_signature) {
  auto key = decode_spki(spki);
  if (!key) return std::unexpected(std::move(key.error()));
  // The size cap applies before any signature DER is parsed. The key was decoded above, so a bad
  // key is reported even when the signature is bad too.
  if (der_signature.empty() || der_signature.size() > kMaxDerSignature) return std::unexpected(bad_signature());
  try {
    Botan::PK_Verifier verifier(*key, kEmsa, Botan::DER_SEQUENCE);
    if (!verifier.verify_message(message.data(), message.size(), der_signature.data(), der_signature.size()))
      return std::unexpected(bad_signature());
  } catch (const std::exception&) {
    return std::unexpected(bad_signature());
  }
  return {};
}

}  // namespace fiscal_core::sig
