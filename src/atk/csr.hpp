#pragma once
// The PKCS#10 certificate request for the tax authority's client certificate,
// written element by element in DER, and the reading of the certificate that
// comes back.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace fiscal_core::sig {
class TillKey;
}

namespace marlune::atk::csr {

using Bytes = std::vector<std::uint8_t>;

// Attribute type identifiers (the content bytes of the OBJECT IDENTIFIER).
inline constexpr std::array<std::uint8_t, 3> kCountryName = {0x55, 0x04, 0x06};
inline constexpr std::array<std::uint8_t, 3> kOrganizationName = {0x55, 0x04, 0x0A};
inline constexpr std::array<std::uint8_t, 3> kOrganizationalUnitName = {0x55, 0x04, 0x0B};
inline constexpr std::array<std::uint8_t, 3> kLocalityName = {0x55, 0x04, 0x07};
inline constexpr std::array<std::uint8_t, 3> kCommonName = {0x55, 0x04, 0x03};

// Tag, minimal DER length, content.
Bytes der(std::uint8_t tag, std::span<const std::uint8_t> content);

// One subject attribute: SET { SEQUENCE { OID, string } }, the string a
// PrintableString when every character allows it, else a UTF8String.
Bytes attribute(std::span<const std::uint8_t, 3> type, std::string_view value);

// The signed request (C, O, OU, L, CN) in PEM form, label CERTIFICATE REQUEST.
std::string create(const fiscal_core::sig::TillKey& key, std::string_view business_name, std::uint64_t business_id,
                   std::uint64_t pos_id, std::uint64_t branch_id);

// The Base64 text between the first BEGIN line and the next END line.
std::string pem_decode(std::string_view pem);

// Whether the certificate carries the key's SubjectPublicKeyInfo. Errors:
// "not a PEM document", "invalid PEM document".
Result<bool> certificate_matches(std::string_view pem, const fiscal_core::sig::TillKey& key);

}  // namespace marlune::atk::csr
