#pragma once
// Reading the tax-authority service's JSON answers.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marlune::atk {

// The error message of an answer body, at most 300 characters: the member
// `error` when it is a string, or its `message` when it is an object; for a
// body that is not JSON (or is null), the body itself, trimmed.
std::string error_text(std::string_view body);

// A JSON number as its JSON text, a string trimmed when something is left;
// nothing for every other value.
std::optional<std::string> number_text(const nlohmann::json& value);

}  // namespace marlune::atk
