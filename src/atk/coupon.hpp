#pragma once
// Coupons for the tax authority: the link's stored settings, the coupon built
// from a journal entry's payload, its signatures and the receipt's QR text.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "atk/proto.hpp"

namespace fiscal_core::sig {
class TillKey;
}
namespace marlune::atk::coupon {

// The link's settings, stored as compact JSON under the meta key atk.config.
struct Config {
  std::string env;
  std::uint64_t business_id = 0;
  std::uint64_t branch_id = 0;
  std::uint64_t pos_id = 0;
  std::uint64_t application_id = 0;
  std::string business_name;
  std::string location;
  std::string zero_group;
  std::string unit;
  std::string item_type;

  bool operator==(const Config&) const = default;
};

// The ten keys in their stored order.
nlohmann::ordered_json to_json(const Config& config);
// Compact JSON text, as stored.
std::string config_text(const Config& config);
// Reads the stored text: all ten keys required, other keys ignored, a key
// given twice refused. Errors are "ATK settings: " and the reader's text.
Result<Config> parse_config(std::string_view text);

// The tax authority's unit codes, in their fixed order.
inline constexpr std::array<std::string_view, 31> kUnitCodes = {
    "EA", "CP",  "LTR", "SEC", "MIN", "HUR", "DAY", "MON", "ANN", "KGB", "KGN", "TN",  "GRM", "M4", "UDH", "KMT",
    "LM", "MTS", "MTV", "MSK", "KWH", "NFJ", "NFQ", "PRQ", "DP",  "OP",  "PRD", "PAL", "XBX", "PK", "SET"};
// Exact, case-sensitive match against kUnitCodes.
bool is_unit_code(std::string_view code);

// Coupon types.
inline constexpr std::uint8_t kSale = 1;
inline constexpr std::uint8_t kCancel = 2;
inline constexpr std::uint8_t kReturn = 3;

// A VAT rate in basis points as a percentage text: the shortest decimal that
// reads back to the same double (850 -> "8.5", 1000 -> "10", -500 -> "-5").
std::string rate_text(std::int64_t basis_points);

// The coupon of one SALE or REFUND journal payload. original_coupon_id is 0
// for a sale. Fails with the first of the build errors, in their order.
Result<proto::PosCoupon> build(const Config& config, const nlohmann::json& payload, std::uint8_t coupon_type,
                               std::string_view verification_no, std::uint64_t coupon_id,
                               std::uint64_t original_coupon_id);

struct Signed {
  std::string details;    // Base64 of the coupon message
  std::string signature;  // Base64 of the DER signature over the details text
  std::string qr;         // Base64 of the citizen coupon, "|", Base64 of its signature
};

Signed sign(const fiscal_core::sig::TillKey& key, const proto::PosCoupon& coupon);

}  // namespace marlune::atk::coupon

namespace marlune::atk {

// 16 decimal digits from the CSPRNG, leading zeros kept.
std::string new_verification_no();

}  // namespace marlune::atk
