/*
 * Checks the certificate request code against fixed bytes and against the openssl command-line
 * tool. Lengths, attributes and PEM reading are compared with values written out by hand. A
 * complete request made with a fresh till key goes through a temporary file to openssl, which
 * verifies it and lists its contents. In the last test openssl also issues a certificate from such
 * a request, which must then match that key and no other.
 */
#include "atk/csr.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fiscal_core/sig.hpp>
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "tools.hpp"

namespace {

namespace csr = marlune::atk::csr;
using csr::Bytes;
using fiscal_core::sig::TillKey;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Csr, DerLengths) {
  // Each head is the tag and then the length. Up to 127 the length is a single byte; from 128 on,
  // 0x80 plus the number of length bytes comes first, so 256 becomes 82 01 00.
  const std::pair<std::size_t, Bytes> cases[] = {
      {0, {0x04, 0x00}},
      {127, {0x04, 0x7F}},
      {128, {0x04, 0x81, 0x80}},
      {200, {0x04, 0x81, 0xC8}},
      {256, {0x04, 0x82, 0x01, 0x00}},
      {65536, {0x04, 0x83, 0x01, 0x00, 0x00}},
  };
  for (const auto& [n, head] : cases) {
    SCOPED_TRACE(n);
    const Bytes out = csr::der(0x04, Bytes(n, 0xAB));
    // Must stop the case on a mismatch, because the next check reads head.size() bytes from the
    // result.
    ASSERT_EQ(out.size(), head.size() + n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  }
}

TEST(Csr, AttributeStringTypes) {
  // The lengths nest: the string takes 2 + 3 = 5 bytes and the object identifier 5, so the
  // sequence holds 0x0A and the set 0x0C.
  EXPECT_EQ(csr::attribute(csr::kCountryName, "RKS"),
            (Bytes{0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x06, 0x13, 0x03, 'R', 'K', 'S'}));
  // 0x13 is PrintableString and 0x0C is UTF8String. One character outside the printable set, such
  // as &, _ or Ë, switches the whole value to UTF-8.
  const std::pair<std::string, std::uint8_t> cases[] = {
      {"Kafe Arta Sh.P.K.", 0x13}, {"A'(b)+c,d-e./f:g=h?", 0x13}, {"810000001", 0x13}, {"Kafe Ë", 0x0C},
      {"Arta & Co", 0x0C},         {"arta_shop", 0x0C},
  };
  for (const auto& [value, tag] : cases) {
    SCOPED_TRACE(value);
    const Bytes a = csr::attribute(csr::kCommonName, value);
    // Two heads of 2 bytes and the 5-byte identifier put the string's tag at index 9 and its text
    // at 11, as long as the lengths fit in one byte.
    ASSERT_GT(a.size(), 11u);
    EXPECT_EQ(a[9], tag);
    EXPECT_EQ(Bytes(a.begin() + 11, a.end()), bytes(value));
  }
  // With 200 characters each level needs the long length form: 3 + 200 + 5 = 208 (D0) inside, then
  // 3 + 208 = 211 (D3) outside.
  const Bytes long_value = csr::attribute(csr::kCommonName, std::string(200, 'a'));
  EXPECT_EQ(Bytes(long_value.begin(), long_value.begin() + 14),
            (Bytes{0x31, 0x81, 0xD3, 0x30, 0x81, 0xD0, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x81, 0xC8}));
}

// The string-valued elements of `openssl asn1parse` output: "TYPE:value".
std::vector<std::string> parsed_items(const std::string& out) {
  std::vector<std::string> items;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto prim = line.find("prim: ");
    if (prim == std::string::npos) continue;
    // The colon is searched only after "prim: ", since openssl also puts one behind the offset at
    // the start of the line. Splitting at the first one keeps later colons in the value.
    std::string rest = line.substr(prim + 6);
    const auto colon = rest.find(':');
    if (colon == std::string::npos) continue;
    std::string type = rest.substr(0, colon);
    // openssl pads the type name with spaces, which would defeat the comparisons below.
    type.erase(type.find_last_not_of(' ') + 1);
    if (type == "OBJECT" || type == "PRINTABLESTRING" || type == "UTF8STRING")
      items.push_back(type + ":" + rest.substr(colon + 1));
  }
  return items;
}

TEST(Csr, OpensslVerifiesTheRequest) {
  const TillKey key = TillKey::generate();
  const std::string pem = csr::create(key, "Kafe Ë", 810000001, 12, 3);

  // PEM text: marker lines, Base64 in lines of 64, a line feed after each line.
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  ASSERT_TRUE(pem.ends_with("\n-----END CERTIFICATE REQUEST-----\n"));
  std::istringstream lines(pem);
  std::vector<std::string> body;
  for (std::string line; std::getline(lines, line);) body.push_back(line);
  // Skips both marker lines and the last Base64 line, which may be shorter: of 6 lines, indexes 1
  // to 3 must be full.
  for (std::size_t i = 1; i + 2 < body.size(); ++i) EXPECT_EQ(body[i].size(), 64u) << i;
  EXPECT_LE(body[body.size() - 2].size(), 64u);

  // The request information ends with the key as given and empty attributes.
  const Bytes der = marlune::base::base64_decode(csr::pem_decode(pem)).value();
  const Bytes spki = key.spki_der();
  // Searching for key, attributes and signature algorithm as one run proves that they follow each
  // other directly.
  const Bytes tail = [&] {
    Bytes t = spki;
    t.insert(t.end(), {0xA0, 0x00, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02});
    return t;
  }();
  EXPECT_FALSE(std::ranges::search(der, tail).empty());

  atk_test::TempDir dir;
  const std::string file = dir.write("req.pem", pem);
  const auto verify = atk_test::run({"openssl", "req", "-in", file, "-verify", "-noout"});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;

  const auto parsed = atk_test::run({"openssl", "asn1parse", "-in", file});
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  const auto items = parsed_items(parsed.output);
  const std::vector<std::string> subject = {
      "OBJECT:countryName",
      "PRINTABLESTRING:RKS",
      "OBJECT:organizationName",
      "PRINTABLESTRING:810000001",
      "OBJECT:organizationalUnitName",
      "PRINTABLESTRING:12",
      "OBJECT:localityName",
      "PRINTABLESTRING:3",
      "OBJECT:commonName",
      "UTF8STRING:Kafe Ë",
      "OBJECT:id-ecPublicKey",
      "OBJECT:prime256v1",
      "OBJECT:ecdsa-with-SHA256",
  };
  EXPECT_EQ(items, subject) << parsed.output;

  // Same key, same request: the signature nonce is deterministic.
  EXPECT_EQ(csr::create(key, "Kafe Ë", 810000001, 12, 3), pem);
}

TEST(Csr, PemDecode) {
  // The result is the joined Base64 text, still encoded. Text around the first block is dropped, a
  // missing end marker is tolerated, and without a begin marker the result is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n", "QUJDREVG"},
      {"\n\n  junk before\r\n  -----BEGIN X-----  \r\n  QUJD \r\n\tREVG\r\n-----END X-----\r\nQUFB\n", "QUJDREVG"},
      {"-----BEGIN CERTIFICATE-----\nQUJD\nREVG", "QUJDREVG"},
      {"-----BEGIN A-----\nQUJD\n-----END A-----\n-----BEGIN B-----\nREVG\n-----END B-----\n", "QUJD"},
      {"QUJDREVG\n", ""},
      {"", ""},
  };
  for (const auto& [pem, want] : cases) {
    SCOPED_TRACE(pem);
    EXPECT_EQ(csr::pem_decode(pem), want);
  }
}

TEST(Csr, CertificateMatches) {
  const TillKey key = TillKey::generate();
  atk_test::TempDir dir;
  const std::string req = dir.write("req.pem", csr::create(key, "Kafe Arta", 810000001, 12, 3));
  const std::string ca_key = (dir.path / "ca.key").string();
  const std::string ca = (dir.path / "ca.pem").string();
  const std::string cert = (dir.path / "cert.pem").string();
  auto r = atk_test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-subj", "/CN=Test CA", "-days", "1", "-keyout", ca_key, "-out", ca});
  ASSERT_EQ(r.status, 0) << r.output;
  r = atk_test::run({"openssl", "x509", "-req", "-in", req, "-CA", ca, "-CAkey", ca_key, "-set_serial", "7", "-days",
                     "1", "-out", cert});
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(cert);
  const std::string cert_pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  EXPECT_EQ(csr::certificate_matches(cert_pem, key), true);
  EXPECT_EQ(csr::certificate_matches("\n  some text first\n" + cert_pem, key), true);
  EXPECT_EQ(csr::certificate_matches(cert_pem, TillKey::generate()), false);
  // A key that differs is the value false, while unreadable input is an error. "QUJ" has its
  // markers but is one character short of a Base64 group, hence the other message.
  EXPECT_EQ(csr::certificate_matches("no certificate here", key), std::unexpected(std::string("not a PEM document")));
  EXPECT_EQ(csr::certificate_matches("-----BEGIN CERTIFICATE-----\nQUJ\n-----END CERTIFICATE-----\n", key),
            std::unexpected(std::string("invalid PEM document")));
}

}  // namespace
