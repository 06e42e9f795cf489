/*
 * Checks signing keys, signature verification and the hash chain against published vectors, fixed
 * expected hashes and the openssl command line. Small helpers build keys and signatures as hex or
 * raw bytes, so each test can damage one part of a good input and expect a specific refusal. Most
 * signatures start as DER; der_rs takes them apart into r and s, which joined give the 64-byte
 * form that verify_message reads. The chain tests link entries from a genesis hash that covers the
 * public key, and the last tests exchange key and signature files with openssl through a temporary
 * directory.
 */
#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include <gtest/gtest.h>

#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pkcs8.h>
#include <botan/system_rng.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sig = fiscal_core::sig;
namespace chain = fiscal_core::chain;
using sig::Bytes;
using sig::TillKey;

namespace {

// Reads two digits per byte, so "3041" gives 0x30, 0x41. A last unpaired digit is dropped without
// error, and an empty string gives an empty buffer.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes lower-case digits, high nibble first. The expected values in the tests are lower case
// too, because they are compared as strings.
std::string to_hex(std::span<const std::uint8_t> b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value and extended, so the caller's buffer stays unchanged and
// the same good key or signature can serve several cases.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// RFC 6979 appendix A.2.5: the P-256 key.
const std::string kRfcX = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const std::string kRfcQx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const std::string kRfcQy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// Valid scalars, r and s lie between 1 and the order minus 1, which makes this the smallest value
// that is too large.
const std::string kP256Order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// PKCS#8 of a P-256 scalar, without the optional public key.
Bytes pkcs8_of_scalar(const std::string& x_hex) {
  // The DER lengths in the prefix are fixed, so x_hex must hold exactly 64 digits: 35 prefix bytes
  // and 32 scalar bytes make 67, which is the outer length 0x41 (65) plus its two header bytes.
  return concat(hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"), hex(x_hex));
}

// The same with a public key inside.
Bytes pkcs8_with_point(const std::string& x_hex, const std::string& point_hex) {
  // Lengths are fixed here as well: a 32-byte scalar and a 65-byte uncompressed point (04, X, Y).
  // The outer length 0x87 is 135, and with its three header bytes the whole is 138 bytes.
  return concat(concat(hex("308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420"), hex(x_hex)),
                concat(hex("a144034200"), hex(point_hex)));
}

TillKey rfc_key() { return TillKey::from_pkcs8_der(pkcs8_of_scalar(kRfcX)).value(); }

// r and s of a DER signature; fails the test on anything but strict form.
std::pair<std::string, std::string> der_rs(const Bytes& der) {
  std::size_t i = 0;
  // Reads one INTEGER at i and moves i past it, so the two calls below must run in the order r,
  // then s. The length is taken as a single byte, which is enough for the at most 33 bytes of a
  // P-256 integer.
  auto take_int = [&]() {
    EXPECT_EQ(der.at(i++), 0x02);
    const std::size_t len = der.at(i++);
    Bytes v(der.begin() + static_cast<std::ptrdiff_t>(i), der.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
    if (v.size() > 1) {
      // Minimal: no leading zero unless the next byte's top bit is set.
      EXPECT_FALSE(v[0] == 0 && (v[1] & 0x80) == 0);
    }
    // Turns the variable-length integer into a fixed 32 bytes. For the "sample" vector r starts
    // with ef, so DER stores 33 bytes beginning 00 ef and the zero is removed here; a 31-byte
    // integer gets one zero in front instead.
    if (!v.empty() && v[0] == 0) v.erase(v.begin());
    while (v.size() < 32) v.insert(v.begin(), 0);
    return to_hex(v);
  };
  EXPECT_EQ(der.at(i++), 0x30);
  // The length byte counts everything after the two header bytes. Two integers of at most 35 bytes
  // with their headers make 70, so the one-byte length form suffices.
  EXPECT_EQ(der.at(i++), der.size() - 2);
  auto r = take_int();
  auto s = take_int();
  // Nothing may follow s inside the signature.
  EXPECT_EQ(i, der.size());
  return {r, s};
}

// A well-formed key whose curve is the reason to refuse it, which keeps this case apart from the
// damaged encodings.
Bytes other_curve_pkcs8() {
  Botan::ECDSA_PrivateKey k(Botan::system_rng(), Botan::EC_Group("secp384r1"));
  auto der = Botan::PKCS8::BER_encode(k);
  return Bytes(der.begin(), der.end());
}

Bytes other_curve_spki() {
  Botan::ECDSA_PrivateKey k(Botan::system_rng(), Botan::EC_Group("secp384r1"));
  return k.subject_public_key();
}

// RFC 6979 derives the nonce from the key and the message hash, so r and s can be compared with
// published values instead of only being verified.
TEST(TillKey, Rfc6979Vectors) {
  const TillKey key = rfc_key();
  // rfc_key is built without a public point, so this also checks that the point is computed from
  // the scalar. The 26 header bytes and the 65-byte point make 91.
  EXPECT_EQ(to_hex(key.spki_der()),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200"
            "04" +
                kRfcQx + kRfcQy);
  struct Vector {
    const char* message;
    const char* r;
    const char* s;
  };
  const Vector vectors[] = {
      {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.message);
    const Bytes der = key.sign_message_der(bytes(v.message));
    const auto [r, s] = der_rs(der);
    EXPECT_EQ(r, v.r);
    EXPECT_EQ(s, v.s);
    EXPECT_TRUE(sig::verify_message_der(key.spki_der(), bytes(v.message), der));
    // The 64-byte form of the same signature verifies through verify_message.
    EXPECT_TRUE(sig::verify_message(key.spki_der(), bytes(v.message), hex(std::string(v.r) + v.s)));
  }
}

TEST(TillKey, SignHashSignsTheHashAsMessage) {
  const TillKey key = TillKey::generate();
  const chain::Hash h = chain::sha256(std::string_view("entry"));
  const sig::Signature s1 = key.sign_hash(h);
  EXPECT_EQ(key.sign_hash(h), s1);  // deterministic
  // The 32 bytes of h are the message, and verification hashes them again. The signature therefore
  // covers SHA-256(h), not h as a ready digest.
  EXPECT_TRUE(sig::verify_message(key.spki_der(), h, s1));
  const chain::Hash hh = chain::sha256(h);
  // Passing the digest of h adds one more hash on the verifying side, so it must fail. Callers
  // hand over h itself.
  auto wrong = sig::verify_message(key.spki_der(), hh, s1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "signature does not verify");

  // sign_hash is the 64-byte form of sign_message_der over the same bytes.
  const auto [r, s] = der_rs(key.sign_message_der(h));
  EXPECT_EQ(to_hex(s1), r + s);
}

TEST(TillKey, Pkcs8RoundTrip) {
  const TillKey key = TillKey::generate();
  const Bytes der = key.to_pkcs8_der().value();
  // The same size as the form built by pkcs8_with_point, so an exported key carries its public
  // point.
  EXPECT_EQ(der.size(), 138u);
  const TillKey back = TillKey::from_pkcs8_der(der).value();
  EXPECT_EQ(back.spki_der(), key.spki_der());
  EXPECT_EQ(back.to_pkcs8_der().value(), der);
  const chain::Hash h = chain::sha256(std::string_view("x"));
  EXPECT_EQ(back.sign_hash(h), key.sign_hash(h));
  EXPECT_EQ(key.spki_der().size(), sig::kSpkiSize);

  // A copy shares the key.
  const TillKey copy = key;
  EXPECT_EQ(copy.sign_hash(h), key.sign_hash(h));

  // The form without the public key reads as the same key.
  const Bytes with_point = pkcs8_with_point(kRfcX, "04" + kRfcQx + kRfcQy);
  EXPECT_EQ(TillKey::from_pkcs8_der(with_point).value().spki_der(), rfc_key().spki_der());
  // The key was read without a point and is written with one, so the exported bytes do not depend
  // on which form was read.
  EXPECT_EQ(rfc_key().to_pkcs8_der().value(), with_point);

  // Curve parameters repeated inside the EC private key are allowed when
  // they name P-256.
  const Bytes with_params = concat(concat(hex("304d020100301306072a8648ce3d020106082a8648ce3d0301070433303102010104"
                                              "20"),
                                          hex(kRfcX)),
                                   hex("a00a06082a8648ce3d030107"));
  EXPECT_EQ(TillKey::from_pkcs8_der(with_params).value().spki_der(), rfc_key().spki_der());
  // The outer algorithm still names P-256 and the lengths are consistent; only the curve named
  // inside the EC private key differs. The two must agree.
  const Bytes wrong_params = concat(concat(hex("304a020100301306072a8648ce3d020106082a8648ce3d030107043030"
                                               "2e02010104"
                                               "20"),
                                           hex(kRfcX)),
                                    hex("a00706052b81040022"));
  EXPECT_EQ(TillKey::from_pkcs8_der(wrong_params).error().kind, sig::SigError::InvalidKey);

  EXPECT_NE(TillKey::generate().spki_der(), TillKey::generate().spki_der());
}

TEST(TillKey, UnreadablePkcs8) {
  const Bytes good = TillKey::generate().to_pkcs8_der().value();
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes truncated(good.begin(), good.end() - 1);
  // Reversing the digits of X keeps the length right, so the refusal has to come from the curve
  // check and not from parsing.
  const std::string other_point = "04" + std::string(kRfcQx.rbegin(), kRfcQx.rend()) + kRfcQy;
  // Kept in a variable because the span on the next line only points into it.
  const Bytes foreign_spki = TillKey::generate().spki_der();
  // Skips the 26-byte SubjectPublicKeyInfo header and leaves the 65-byte point. That point is
  // valid on the curve but does not belong to the scalar it is paired with.
  const std::string foreign_point = to_hex(std::span(foreign_spki).subspan(26));
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"random bytes", hex("8f1c2b7e9a00ff13")},
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"another curve", other_curve_pkcs8()},
      {"zero scalar", pkcs8_of_scalar(std::string(64, '0'))},
      {"scalar equal to the order", pkcs8_of_scalar(kP256Order)},
      {"point not on the curve", pkcs8_with_point(kRfcX, other_point)},
      {"point of another key", pkcs8_with_point(kRfcX, foreign_point)},
      {"SubjectPublicKeyInfo instead", rfc_key().spki_der()},
  };
  for (const auto& [name, der] : cases) {
    SCOPED_TRACE(name);
    auto r = TillKey::from_pkcs8_der(der);
    // Must be an ASSERT: the lines below read the error, which exists only when the key was
    // refused.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, sig::SigError::InvalidKey);
    EXPECT_TRUE(r.error().message().starts_with("invalid key: ")) << r.error().message();
    // Some detail has to follow the prefix.
    EXPECT_GT(r.error().message().size(), std::string("invalid key: ").size());
  }
}

TEST(VerifyMessage, Refusals) {
  const TillKey key = rfc_key();
  const Bytes spki = key.spki_der();
  const Bytes msg = bytes("checkpoint");
  // Builds the 64-byte form from the DER one: r in bytes 0 to 31, s in bytes 32 to 63. The damaged
  // copies below rely on this layout.
  const Bytes good = [&] {
    const auto [r, s] = der_rs(key.sign_message_der(msg));
    return hex(r + s);
  }();
  // If the untouched input did not verify, every refusal below would prove nothing.
  ASSERT_TRUE(sig::verify_message(spki, msg, good));

  Bytes flipped_msg = msg;
  flipped_msg[3] ^= 0x01;
  Bytes flipped_sig = good;
  // Byte 40 lies in s, so r stays intact.
  flipped_sig[40] ^= 0x80;
  Bytes r_zero = good;
  std::fill(r_zero.begin(), r_zero.begin() + 32, 0);
  Bytes s_zero = good;
  std::fill(s_zero.begin() + 32, s_zero.end(), 0);
  Bytes r_order = concat(hex(kP256Order), Bytes(good.begin() + 32, good.end()));
  Bytes s_order = concat(Bytes(good.begin(), good.begin() + 32), hex(kP256Order));
  Bytes long_sig = good;
  long_sig.push_back(0);

  struct Case {
    const char* name;
    Bytes spki, message, signature;
    sig::SigError::Kind kind;
  };
  // Each row changes one thing from the good triple, except the row with both a garbage key and a
  // bad signature. That row fixes the precedence: an unusable key is reported as InvalidKey even
  // when the signature is wrong too.
  const std::vector<Case> cases = {
      {"63 bytes", spki, msg, Bytes(good.begin(), good.end() - 1), sig::SigError::BadSignature},
      {"65 bytes", spki, msg, long_sig, sig::SigError::BadSignature},
      {"r zero", spki, msg, r_zero, sig::SigError::BadSignature},
      {"s zero", spki, msg, s_zero, sig::SigError::BadSignature},
      {"r is the order", spki, msg, r_order, sig::SigError::BadSignature},
      {"s is the order", spki, msg, s_order, sig::SigError::BadSignature},
      {"one bit of the message", spki, flipped_msg, good, sig::SigError::BadSignature},
      {"one bit of the signature", spki, msg, flipped_sig, sig::SigError::BadSignature},
      {"another key", TillKey::generate().spki_der(), msg, good, sig::SigError::BadSignature},
      {"key on another curve", other_curve_spki(), msg, good, sig::SigError::InvalidKey},
      {"garbage key", hex("0badc0de"), msg, good, sig::SigError::InvalidKey},
      {"garbage key, bad signature too", hex("30030201"), msg, Bytes(3), sig::SigError::InvalidKey},
      {"empty key", {}, msg, good, sig::SigError::InvalidKey},
      {"key with trailing byte", concat(spki, Bytes{0}), msg, good, sig::SigError::InvalidKey},
      {"point off the curve",
       concat(Bytes(spki.begin(), spki.end() - 1), Bytes{static_cast<std::uint8_t>(spki.back() ^ 1)}), msg, good,
       sig::SigError::InvalidKey},
      {"private key as key", key.to_pkcs8_der().value(), msg, good, sig::SigError::InvalidKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sig::verify_message(c.spki, c.message, c.signature);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    // A bad signature gives the same text whatever the cause, so a wrong length and a wrong bit
    // read alike. Key errors carry a detail after their prefix.
    if (c.kind == sig::SigError::BadSignature) {
      EXPECT_EQ(r.error().message(), "signature does not verify");
    } else {
      EXPECT_TRUE(r.error().message().starts_with("invalid key: ")) << r.error().message();
    }
  }
}

TEST(VerifyMessage, DerForm) {
  const TillKey key = TillKey::generate();
  const Bytes msg = bytes("UE9TIGNvdXBvbg==");
  // The changing last byte gives twenty different signatures, so integers with and without a
  // leading zero byte are likely to occur.
  for (int i = 0; i < 20; ++i) {
    const Bytes m = concat(msg, Bytes{static_cast<std::uint8_t>(i)});
    const Bytes der = key.sign_message_der(m);
    SCOPED_TRACE(to_hex(der));
    EXPECT_LE(der.size(), sig::kMaxDerSignature);
    EXPECT_EQ(der[0], 0x30);
    // Called for the strict-form expectations inside it; the returned pair is not needed.
    der_rs(der);
    EXPECT_EQ(key.sign_message_der(m), der);
    EXPECT_TRUE(sig::verify_message_der(key.spki_der(), m, der));
    // msg lacks the byte appended to m, so the signature must not fit it.
    EXPECT_FALSE(sig::verify_message_der(key.spki_der(), msg, der));
  }
  // A non-minimal integer (an extra leading zero before r) is not DER.
  const Bytes der = key.sign_message_der(msg);
  // Raises the outer length and the length of r by one to match the added zero, then copies the
  // rest from the first content byte of r. For example 30 44 02 20 becomes 30 45 02 21 00. As the
  // lengths still agree, only the non-minimal integer can cause the refusal.
  Bytes loose = {0x30, static_cast<std::uint8_t>(der[1] + 1), 0x02, static_cast<std::uint8_t>(der[3] + 1), 0x00};
  loose.insert(loose.end(), der.begin() + 4, der.end());
  EXPECT_FALSE(sig::verify_message_der(key.spki_der(), msg, loose));
}

TEST(Chain, GenesisAndNextHash) {
  const Bytes spki = rfc_key().spki_der();
  const chain::Hash g = chain::genesis("till-7", spki);
  // Pins the exact bytes that go into the genesis hash. A change to the tag, the separator or the
  // order of the fields breaks this value, and with it every chain already started.
  EXPECT_EQ(to_hex(g), "fd80f42e68d2e848254f9ff28775975b765b4abbae6b19c55ac4fcaf771f00f7");
  const chain::Hash n = chain::next_hash(g, std::string_view(R"({"k":"INIT","seq":1})"));
  EXPECT_EQ(to_hex(n), "c722d1b066f620fad9d374f1dd125f1d7ec64d1f70503bc9005c0b054dd44c06");
  EXPECT_EQ(chain::next_hash(g, bytes(R"({"k":"INIT","seq":1})")), n);

  EXPECT_EQ(chain::kGenesisDomainTag, "till-genesis");
  // The separator keeps id and key apart.
  EXPECT_NE(chain::genesis("ab", spki), chain::genesis("a", spki));
  Bytes shifted = concat(bytes("b"), spki);
  // Without a separator both calls would hash the same bytes: "a" followed by "b" and the key,
  // against "ab" followed by the key.
  EXPECT_NE(chain::genesis("a", shifted), chain::genesis("ab", spki));
  // The key is 91 bytes long, so the step of 13 tests seven positions from 0 to 78, covering both
  // the header and the point.
  for (std::size_t i = 0; i < spki.size(); i += 13) {
    Bytes changed = spki;
    changed[i] ^= 0x01;
    EXPECT_NE(chain::genesis("till-7", changed), g) << i;
  }
  EXPECT_NE(chain::genesis("till-8", spki), g);

  chain::Hash other = g;
  other[31] ^= 1;
  EXPECT_NE(chain::next_hash(other, std::string_view("p")), chain::next_hash(g, std::string_view("p")));
  // An empty payload adds nothing to the input, not even a length or a separator, so the result is
  // the plain SHA-256 of the previous hash.
  EXPECT_EQ(chain::next_hash(g, std::string_view()), chain::sha256(g));
  EXPECT_EQ(to_hex(chain::sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Chain, JournalEntriesCheckWithTheTillSpki) {
  const TillKey key = TillKey::generate();
  const Bytes spki = key.spki_der();
  // The first link depends on the till id and its public key, so the same payloads under another
  // key give a different chain.
  chain::Hash prev = chain::genesis("T1", spki);
  for (const char* payload : {R"({"k":"INIT"})", R"({"k":"SALE","seq":2})", R"({"k":"REFUND","seq":3})"}) {
    SCOPED_TRACE(payload);
    const chain::Hash h = chain::next_hash(prev, std::string_view(payload));
    const sig::Signature s = key.sign_hash(h);
    EXPECT_TRUE(sig::verify_message(spki, h, s));
    // A signature belongs to its own link and must not pass for the one before it.
    EXPECT_FALSE(sig::verify_message(spki, prev, s));
    // Carries the link forward; the next entry's hash, and so its signature, depends on all
    // earlier payloads.
    prev = h;
  }
}

// The openssl tool reads our key and checks our DER signatures.
class OpensslInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before dir_ is set. The test body does not run, but TearDown
    // still does.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl tool not installed";
    // The process id and the test name keep parallel runs and the tests of this fixture out of
    // each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("fiscal_core_openssl_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ is empty after a skip, and then there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, const Bytes& b) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // A file that cannot be opened reads as empty, so a missing openssl result shows up as a failed
  // comparison.
  Bytes read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Returns the status from std::system, 0 on success. Each call overwrites out.txt, so output()
  // shows the latest command only; in a chain joined with && the redirection applies to the last
  // command.
  int run(const std::string& cmd) const { return std::system((cmd + " >" + path("out.txt") + " 2>&1").c_str()); }
  std::string output() const {
    const Bytes b = read("out.txt");
    return std::string(b.begin(), b.end());
  }

  std::filesystem::path dir_;
};

TEST_F(OpensslInterop, ReadsKeyAndVerifiesDerSignature) {
  const TillKey key = TillKey::generate();
  write("key.der", key.to_pkcs8_der().value());
  ASSERT_EQ(run("openssl pkey -inform DER -in " + path("key.der") + " -pubout -outform DER -out " + path("pub.der")), 0)
      << output();
  // openssl derives the same public key, byte for byte, from our private key file.
  EXPECT_EQ(read("pub.der"), key.spki_der());

  const Bytes msg = bytes("eyJkZXRhaWxzIjoxfQ==");
  write("msg.bin", msg);
  write("sig.der", key.sign_message_der(msg));
  ASSERT_EQ(run("openssl pkey -inform DER -pubin -in " + path("pub.der") + " -out " + path("pub.pem")), 0) << output();
  ASSERT_EQ(
      run("openssl dgst -sha256 -verify " + path("pub.pem") + " -signature " + path("sig.der") + " " + path("msg.bin")),
      0)
      << output();
  EXPECT_NE(output().find("Verified OK"), std::string::npos) << output();

  // Same key and signature with another message: openssl must exit with a non-zero status, which
  // shows that the success above depended on the content.
  write("other.bin", bytes("eyJkZXRhaWxzIjoyfQ=="));
  EXPECT_NE(run("openssl dgst -sha256 -verify " + path("pub.pem") + " -signature " + path("sig.der") + " " +
                path("other.bin")),
            0);
}

TEST_F(OpensslInterop, ReadsKeysOpensslWrites) {
  // genpkey writes the bare SEC1 form in DER; that is not PKCS#8.
  ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out " + path("sec1.der")),
            0)
      << output();
  EXPECT_FALSE(TillKey::from_pkcs8_der(read("sec1.der")));
  // Wraps the same key in PKCS#8, so the only difference from the refused file is the container.
  ASSERT_EQ(
      run("openssl pkcs8 -topk8 -nocrypt -inform DER -in " + path("sec1.der") + " -outform DER -out " + path("k.der")),
      0)
      << output();
  auto key = TillKey::from_pkcs8_der(read("k.der"));
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_EQ(run("openssl pkey -inform DER -in " + path("k.der") + " -pubout -outform DER -out " + path("pub.der")), 0)
      << output();
  // Compares with openssl's own export, so a key that was read but misinterpreted would be
  // noticed.
  EXPECT_EQ(read("pub.der"), key->spki_der());

  // A signature by openssl checks with verify_message_der.
  write("msg.bin", bytes("request info"));
  ASSERT_EQ(run("openssl dgst -sha256 -keyform DER -sign " + path("k.der") + " -out " + path("sig.der") + " " +
                path("msg.bin")),
            0)
      << output();
  EXPECT_TRUE(sig::verify_message_der(key->spki_der(), bytes("request info"), read("sig.der")));

  // The P-384 key goes through the same PKCS#8 conversion, which leaves the curve as the reason
  // for the refusal.
  ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out " + path("k384.pem") +
                " && openssl pkcs8 -topk8 -nocrypt -in " + path("k384.pem") + " -outform DER -out " + path("k384.der")),
            0)
      << output();
  auto other = TillKey::from_pkcs8_der(read("k384.der"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, sig::SigError::InvalidKey);
}

}  // namespace
