/*
 * Feeds each hash piece by piece into a fresh SHA-256 object, which gives the digest of the joined
 * bytes without building a joined buffer. The text overloads only reinterpret their bytes and
 * forward to the byte versions.
 */
#include <fiscal_core/chain.hpp>

#include <botan/sha2_32.h>

namespace fiscal_core::chain {
namespace {

// The digest is exactly 32 bytes, the size of Hash, so final fills the array.
Hash finish(Botan::SHA_256& h) {
  Hash out{};
  h.final(out.data());
  return out;
}

}  // namespace

Hash genesis(std::string_view till_id, std::span<const std::uint8_t> spki) {
  const std::uint8_t zero = 0;
  Botan::SHA_256 h;
  h.update(reinterpret_cast<const std::uint8_t*>(kGenesisDomainTag.data()), kGenesisDomainTag.size());
  // The zero bytes mark the field boundaries; with plain joining, bytes could shift between till
  // id and key and still hash the same.
  h.update(&zero, 1);
  h.update(reinterpret_cast<const std::uint8_t*>(till_id.data()), till_id.size());
  h.update(&zero, 1);
  h.update(spki.data(), spki.size());
  return finish(h);
}

Hash next_hash(std::span<const std::uint8_t, 32> prev, std::span<const std::uint8_t> payload) {
  Botan::SHA_256 h;
  // No separator is needed: prev has a fixed 32 bytes.
  h.update(prev.data(), prev.size());
  h.update(payload.data(), payload.size());
  return finish(h);
}

Hash next_hash(std::span<const std::uint8_t, 32> prev, std::string_view payload) {
  return next_hash(prev, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

Hash sha256(std::span<const std::uint8_t> data) {
  Botan::SHA_256 h;
  h.update(data.data(), data.size());
  return finish(h);
}

Hash sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace fiscal_core::chain
