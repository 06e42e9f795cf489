#pragma once
// The coupon settings a user can give (town, group of 0 % articles, default
// unit and category code), checked and completed with their defaults.

#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace marlune::atk {

struct SettingsInput {
  std::string location{};
  std::optional<std::string> zero_group{};
  std::optional<std::string> unit{};
  std::optional<std::string> item_type{};
};

struct Settings {
  std::string location;    // trimmed, 1 to 60 characters
  std::string zero_group;  // "C" or "A"
  std::string unit;        // one of the unit codes
  std::string item_type;   // 1 to 4 capital letters

  bool operator==(const Settings&) const = default;
};

// First failure in the order location, zero group, unit, item type; every
// error starts with "VALIDATION: ".
Result<Settings> validated_settings(const SettingsInput& input);

}  // namespace marlune::atk
