// Onboarding a registered till with the tax authority's service: business
// check, client key, certificate request and the link's settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atk/settings.hpp"
#include "base/json_reader.hpp"

namespace marlune::journal {

inline constexpr std::string_view kVerifyPath = "/ca/verify/";
inline constexpr std::string_view kSignPath = "/ca/signcsr";

// The argument `input` of fiscal_atk_onboard: one flat object with the
// identity at the service beside the coupon settings.
struct OnboardInput {
  std::string env;                   // "PROD" or "TEST"
  std::uint64_t business_id = 0;     // NUI
  std::uint64_t branch_id = 0;       // unit number
  std::uint64_t pos_id = 0;          // POS number
  std::uint64_t application_id = 0;  // application code
  std::string fiscalization_no;
  atk::SettingsInput settings;  // location, zeroGroup, unit, itemType
};

// Reads the JSON form (keys env, businessId, branchId, posId, applicationId,
// fiscalizationNo, location, zeroGroup, unit, itemType; others ignored) with
// the reader's wording for a missing key or a value of the wrong kind.
Result<OnboardInput> read_onboard_input(const nlohmann::json& v);

// The two request bodies, objects whose keys serialise in sorted order.
nlohmann::json verify_body(const OnboardInput& input);
nlohmann::json sign_body(const OnboardInput& input, std::string_view business_name, std::string_view csr_pem,
                         const nlohmann::json& verification_code);

}  // namespace marlune::journal
