// The link's local commands: its status, the coupon settings, the coupon list
// and the event log of a business's till.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "atk/coupon.hpp"
#include "journal/atk_tables.hpp"
#include "journal/coupon_record.hpp"
#include "atk/settings.hpp"
#include "base/json_reader.hpp"

namespace marlune::journal {
class FiscalState;
}
namespace marlune::journal::store {
class FiscalStore;
}

namespace marlune::journal {

inline const Error kNotOnboarded{Code::AtkNotOnboarded};
// Largest row counts of one answer; a limit of 0 counts as 1.
inline constexpr std::uint32_t kMaxCouponRows = 200;
inline constexpr std::uint32_t kMaxLogRows = 5000;

struct AtkStatus {
  bool onboarded = false;
  std::optional<atk::coupon::Config> config;  // present exactly when onboarded
  std::optional<std::string> sef_id;
  std::uint64_t pending = 0;
  std::uint64_t rejected = 0;
  std::optional<std::string> last_error;

  // onboarded, the ten settings keys (only when onboarded), sefId, pending,
  // rejected, lastError.
  nlohmann::ordered_json to_json() const;
  bool operator==(const AtkStatus&) const = default;
};

// The status of a registered till's open store (the locked step).
Result<AtkStatus> status_of(const store::FiscalStore& store);

// The argument `input` of the settings command: `location` required, the
// other three optional (absent or null: not given); other keys ignored.
Result<atk::SettingsInput> read_settings_input(const nlohmann::json& v);

Result<std::vector<AtkReceipt>> fiscal_atk_coupons(FiscalState& state, std::string_view admin_id, std::uint32_t limit,
                                                   bool open_only);
Result<std::vector<coupons::LogRow>> fiscal_atk_log(FiscalState& state, std::string_view admin_id, std::uint32_t limit);
Result<AtkStatus> fiscal_atk_update_settings(FiscalState& state, std::string_view admin_id,
                                             const atk::SettingsInput& input);

}  // namespace marlune::journal
