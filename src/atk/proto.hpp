#pragma once
// The tax authority's coupon messages, written field by field in the
// Protocol Buffers wire format. The service checks signatures over these exact
// bytes, so the encoding is ours and fixed: ascending field numbers, zero
// integers and empty texts left out unless a field is always written.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlune::atk::proto {

using Bytes = std::vector<std::uint8_t>;

// Append-only buffer of encoded fields.
class Writer {
 public:
  // Varint field; nothing at all when the value is 0.
  void uint(std::uint32_t field, std::uint64_t value);
  // Varint field written also for 0 (fields whose rule is "always").
  void uint_always(std::uint32_t field, std::uint64_t value);
  // Length-delimited field, written also for empty data.
  void bytes(std::uint32_t field, std::span<const std::uint8_t> data);
  void bytes(std::uint32_t field, std::string_view text);
  // Length-delimited field left out when the text is empty.
  void text(std::uint32_t field, std::string_view text);
  // Fixed32 field (four bytes, little-endian), written as given.
  void fixed32(std::uint32_t field, std::uint32_t value);

  const Bytes& data() const& { return buf_; }
  Bytes take() && { return std::move(buf_); }

 private:
  void varint(std::uint64_t value);
  void key(std::uint32_t field, std::uint8_t wire);
  Bytes buf_;
};

struct TaxGroup {
  std::string letter;
  std::int64_t base = 0;
  std::int64_t vat = 0;

  Bytes encode() const;
  bool operator==(const TaxGroup&) const = default;
};

struct CouponItem {
  std::string name;
  std::int64_t unit_price = 0;  // cents x 100
  std::string unit;
  float quantity = 0.0f;   // units
  std::int64_t total = 0;  // cents, VAT included
  std::string group;
  std::string category;

  Bytes encode() const;
  bool operator==(const CouponItem&) const = default;
};

// Payment methods on the wire.
inline constexpr std::int64_t kMethodCash = 1;
inline constexpr std::int64_t kMethodCard = 2;
inline constexpr std::int64_t kMethodOther = 6;

// (method, amount in cents)
using Payment = std::pair<std::int64_t, std::int64_t>;

struct PosCoupon {
  std::int64_t business_id = 0;         // 1
  std::int64_t coupon_id = 0;           // 2
  std::int64_t branch_id = 0;           // 3
  std::string location;                 // 4
  std::string operator_text;            // 5
  std::int64_t pos_id = 0;              // 6
  std::int64_t application_id = 0;      // 7
  std::string verification_no;          // 8
  std::uint8_t type = 0;                // 9, always
  std::int64_t time = 0;                // 10, seconds since the epoch
  std::vector<CouponItem> items;        // 11
  std::vector<Payment> payments;        // 12
  std::int64_t total = 0;               // 13, VAT included
  std::vector<TaxGroup> tax_groups;     // 14
  std::int64_t vat_total = 0;           // 15
  std::int64_t total_without_vat = 0;   // 16
  std::int64_t original_coupon_id = 0;  // 17
  std::int64_t discount = 0;            // 19

  Bytes encode() const;
  bool operator==(const PosCoupon&) const = default;
};

// The part of a coupon printed in the receipt's QR code.
struct CitizenCoupon {
  std::int64_t business_id = 0;        // 1
  std::int64_t coupon_id = 0;          // 2
  std::int64_t branch_id = 0;          // 3
  std::int64_t pos_id = 0;             // 4
  std::string verification_no;         // 5
  std::uint8_t type = 0;               // 6, always
  std::int64_t time = 0;               // 7
  std::int64_t total = 0;              // 8
  std::vector<TaxGroup> tax_groups;    // 9
  std::int64_t vat_total = 0;          // 10
  std::int64_t total_without_vat = 0;  // 11

  static CitizenCoupon from(const PosCoupon& coupon);
  Bytes encode() const;
  bool operator==(const CitizenCoupon&) const = default;
};

}  // namespace marlune::atk::proto
