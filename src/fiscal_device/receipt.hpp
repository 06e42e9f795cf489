#pragma once
// The receipt handed to the Tremol ZFP and Datecs ISL printers, and the text
// helpers their protocols share: device-safe text and the money and quantity
// texts (always a point as decimal separator, whatever the process locale).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::fiscal_device {

struct Line {
  std::string name;
  std::string tax_code;  // always set: the item's own or the receipt's
  double price = 0;      // currency units, VAT included
  double quantity = 0;   // units
  std::optional<double> discount_percent;
};

struct Payment {
  std::string mode;   // the device's payment type code
  double amount = 0;  // currency units
};

struct Receipt {
  std::uint8_t operator_number = 0;  // operator number on the device
  std::string password;              // the operator's password on the device
  std::vector<Line> lines;
  std::vector<Payment> payments;  // may be empty
  double total = 0;               // currency units
  double amount_paid = 0;         // what the customer handed over
};

// One printable ASCII character (32..126) per character of the UTF-8 input:
// accented Latin letters become their plain letter, every other character
// outside 33..126 and every character of `forbidden` (ASCII) becomes a space.
// A byte that is not part of valid UTF-8 counts as one character (a space).
std::string device_text(std::string_view text, std::string_view forbidden);

// Rounded half away from zero to whole cents, two decimals: 12.5 -> "12.50",
// 2.675 -> "2.68", 1.005 -> "1.00" (its double is just below 1.005).
std::string money_text(double amount);
// Rounded half away from zero to thousandths, three decimals: 2 -> "2.000".
std::string quantity_text(double quantity);
// quantity_text without trailing zeros and then trailing points:
// 2 -> "2", 2.5 -> "2.5", 0 -> "0".
std::string short_quantity_text(double quantity);

}  // namespace marlune::fiscal_device
