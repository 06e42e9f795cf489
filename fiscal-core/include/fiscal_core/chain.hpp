#pragma once
// The journal's hash chain: a genesis hash binding the till id to its public
// key, then hash_n = SHA-256(hash_{n-1} || canonical payload_n).

#include <cstdint>
#include <span>
#include <string_view>

#include <fiscal_core/sig.hpp>

namespace fiscal_core::chain {

using Hash = sig::Hash;

// Opens every genesis hash; the cloud back end uses the same 12 bytes.
inline constexpr std::string_view kGenesisDomainTag = "till-genesis";
static_assert(kGenesisDomainTag.size() == 12);

// SHA-256(tag || 0x00 || till id UTF-8 || 0x00 || spki DER)
Hash genesis(std::string_view till_id, std::span<const std::uint8_t> spki);

// SHA-256(prev || payload)
Hash next_hash(std::span<const std::uint8_t, 32> prev, std::span<const std::uint8_t> payload);
// The same over the bytes of a text (the canonical JSON of an entry).
Hash next_hash(std::span<const std::uint8_t, 32> prev, std::string_view payload);

// Plain SHA-256 of some bytes or of a text's bytes.
Hash sha256(std::span<const std::uint8_t> data);
Hash sha256(std::string_view data);

}  // namespace fiscal_core::chain
