/*
 * Checks the user's settings one after the other and returns at the first failure, so a Settings
 * value exists for the caller only when all four fields passed.
 */
#include "atk/settings.hpp"

#include <algorithm>

#include "atk/coupon.hpp"
#include "base/text.hpp"

namespace marlune::atk {

Result<Settings> validated_settings(const SettingsInput& input) {
  Settings s;
  s.location = std::string(marlune::base::trim(input.location));
  const std::size_t chars = marlune::base::char_count(s.location);
  if (chars < 1 || chars > 60)
    return std::unexpected(
        Error{Code::Validation, "the town of the point of sale is required (60 characters at most)"});

  // The default replaces an absent value only; an empty text counts as given and is refused below.
  s.zero_group = input.zero_group.value_or("C");
  if (s.zero_group != "C" && s.zero_group != "A")
    return std::unexpected(Error{Code::Validation, "the group of 0 % articles is C or A"});

  s.unit = input.unit.value_or("CP");
  if (!coupon::is_unit_code(s.unit))
    return std::unexpected(Error{Code::Validation, s.unit + " is not an ATK unit code"});

  s.item_type = input.item_type.value_or("TT");
  // The empty test is needed because all_of is true for an empty text.
  const bool code = !s.item_type.empty() && s.item_type.size() <= 4 &&
                    std::ranges::all_of(s.item_type, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!code) return std::unexpected(Error{Code::Validation, s.item_type + " is not an ATK category code"});
  return s;
}

}  // namespace marlune::atk
