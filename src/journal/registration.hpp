// Registration of a business's till with the cloud back end.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "journal/fiscal_state.hpp"
#include "base/json_reader.hpp"

namespace marlune::journal::registration {

// The purpose named in the proof of possession; the back end checks the same
// 13 characters.
inline constexpr std::string_view kPurpose = "till-register";
static_assert(kPurpose.size() == 13);

// The till key waiting for registration, kept in the secret store.
struct PendingKey {
  std::string install_id;
  std::string pkcs8;  // Base64 of the PKCS#8 DER

  // Compact JSON, `installId` then `pkcs8`.
  std::string to_text() const;
};
Result<PendingKey> read_pending(std::string_view text);

struct PreparedRegistration {
  std::string install_id;
  std::string spki;  // Base64 of the pending key's SubjectPublicKeyInfo DER
  std::string pop;   // Base64 of the 64-byte proof-of-possession signature

  nlohmann::ordered_json to_json() const;
};

// The server's public key, relayed with its registration answer.
struct ServerKey {
  std::string kid;
  std::string spki;  // Base64 of SubjectPublicKeyInfo DER
};
Result<ServerKey> read_server_key(const nlohmann::json& v);

}  // namespace marlune::journal::registration

namespace marlune::journal {

Result<registration::PreparedRegistration> fiscal_prepare_registration(FiscalState& state, std::string_view admin_id);

Result<FiscalStatus> fiscal_complete_registration(FiscalState& state, std::string_view admin_id,
                                                  std::string_view registration, std::string_view reg_sig,
                                                  const registration::ServerKey& server_key);

}  // namespace marlune::journal
