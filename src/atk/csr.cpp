/*
 * Builds a signed certificate request from the inside out and reads PEM text back into bytes. A
 * DER element states its length before its content, so an inner part is finished in its own buffer
 * and then wrapped by der(): attributes go into the subject, the subject into the request info,
 * and the info with its signature into the outer sequence that pem() turns into text. Reading goes
 * the opposite way, from PEM lines to Base64 to DER.
 */
#include "atk/csr.hpp"

#include <algorithm>

#include <fiscal_core/sig.hpp>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace marlune::atk::csr {

namespace {

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kPrintableString = 0x13;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;

// AlgorithmIdentifier ecdsa-with-SHA256, no parameters.
constexpr std::uint8_t kEcdsaSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append(Bytes& out, std::span<const std::uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

bool printable(std::string_view value) {
  static constexpr std::string_view kExtra = " '()+,-./:=?";
  return std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

std::string pem(std::string_view label, std::span<const std::uint8_t> der_bytes) {
  const std::string b64 = marlune::base::base64_encode(der_bytes);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // The last append stops at the end of b64, so the final line may be shorter than 64 characters.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out.push_back('\n');
  }
  out += "-----END " + std::string(label) + "-----\n";
  return out;
}

}  // namespace

Bytes der(std::uint8_t tag, std::span<const std::uint8_t> content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    // From 128 bytes on, the first byte is 0x80 plus the number of length bytes, followed by the
    // length with its high byte first. The loop collects the low byte first, so the bytes are
    // pushed in reverse: 300 (0x012C) becomes 82 01 2C.
    std::uint8_t len[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t v = n; v != 0; v >>= 8) len[count++] = static_cast<std::uint8_t>(v);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(len[--count]);
  }
  append(out, content);
  return out;
}

Bytes attribute(std::span<const std::uint8_t, 3> type, std::string_view value) {
  Bytes pair = der(kOid, type);
  // A single byte outside the printable set, as in "ë", "&" or "_", switches the whole value to
  // UTF8String.
  append(pair, der(printable(value) ? kPrintableString : kUtf8String, bytes_of(value)));
  return der(kSet, der(kSequence, pair));
}

std::string create(const fiscal_core::sig::TillKey& key, std::string_view business_name, std::uint64_t business_id,
                   std::uint64_t pos_id, std::uint64_t branch_id) {
  Bytes subject;
  append(subject, attribute(kCountryName, "RKS"));
  append(subject, attribute(kOrganizationName, std::to_string(business_id)));
  append(subject, attribute(kOrganizationalUnitName, std::to_string(pos_id)));
  append(subject, attribute(kLocalityName, std::to_string(branch_id)));
  append(subject, attribute(kCommonName, business_name));

  Bytes info{kInteger, 0x01, 0x00};
  append(info, der(kSequence, subject));
  append(info, key.spki_der());
  append(info, Bytes{0xA0, 0x00});  // no attributes
  // The signature covers these exact bytes, header included, and the same buffer is embedded
  // below; encoding the info differently for either use would break verification.
  const Bytes request_info = der(kSequence, info);

  Bytes signature{0x00};  // no unused bits
  append(signature, key.sign_message_der(request_info));

  Bytes request = request_info;
  append(request, kEcdsaSha256);
  append(request, der(kBitString, signature));
  return pem("CERTIFICATE REQUEST", der(kSequence, request));
}

std::string pem_decode(std::string_view text) {
  std::string out;
  bool inside = false;
  std::size_t pos = 0;
  // The <= and the clamped end let a last line without a newline be read too; pos then passes
  // text.size() and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = marlune::base::trim(line);
    pos = end + 1;
    if (!inside) {
      inside = line.starts_with("-----BEGIN");
    } else {
      // Stopping here leaves out any further blocks, such as the rest of a certificate chain.
      if (line.starts_with("-----END")) break;
      out.append(line);
    }
  }
  return out;
}

Result<bool> certificate_matches(std::string_view text, const fiscal_core::sig::TillKey& key) {
  const std::string b64 = pem_decode(text);
  if (b64.empty()) return std::unexpected("not a PEM document");
  auto decoded = marlune::base::base64_decode(b64);
  if (!decoded) return std::unexpected("invalid PEM document");
  const Bytes spki = key.spki_der();
  // The certificate is not parsed: DER embeds the key's structure verbatim, so finding its bytes
  // as one unbroken run is the match.
  return !std::ranges::search(*decoded, spki).empty();
}

}  // namespace marlune::atk::csr
