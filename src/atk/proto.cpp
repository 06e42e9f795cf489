/*
 * Turns the coupon structs into Protocol Buffers bytes. An encode() fills a local Writer and moves
 * its buffer out; nothing sorts the fields afterwards, so the order of the calls is the order on
 * the wire and thereby part of what gets signed. Nested messages are encoded first, because their
 * length goes in front of them.
 */
#include "atk/proto.hpp"

#include <bit>

namespace marlune::atk::proto {

namespace {
constexpr std::uint8_t kVarint = 0;
constexpr std::uint8_t kLen = 2;
constexpr std::uint8_t kFixed32 = 5;

// Negative numbers go out as the varint of their 64-bit two's complement
// (ten bytes), as the service's int64 fields expect.
constexpr std::uint64_t wire(std::int64_t v) { return static_cast<std::uint64_t>(v); }
}  // namespace

void Writer::varint(std::uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02.
  while (value >= 0x80) {
    buf_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  buf_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::key(std::uint32_t field, std::uint8_t wire_type) {
  // The low three bits hold the wire type, so field 11 as kLen gives 0x5A, and from field 16 on
  // the key takes two bytes.
  varint((static_cast<std::uint64_t>(field) << 3) | wire_type);
}

void Writer::uint(std::uint32_t field, std::uint64_t value) {
  if (value != 0) uint_always(field, value);
}

void Writer::uint_always(std::uint32_t field, std::uint64_t value) {
  key(field, kVarint);
  varint(value);
}

void Writer::bytes(std::uint32_t field, std::span<const std::uint8_t> data) {
  key(field, kLen);
  varint(data.size());
  buf_.insert(buf_.end(), data.begin(), data.end());
}

void Writer::bytes(std::uint32_t field, std::string_view text) {
  bytes(field, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Writer::text(std::uint32_t field, std::string_view text) {
  if (!text.empty()) bytes(field, text);
}

void Writer::fixed32(std::uint32_t field, std::uint32_t value) {
  key(field, kFixed32);
  // Shifting makes the byte order independent of the host: 1.5f, bits 0x3FC00000, goes out as 00
  // 00 C0 3F.
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes TaxGroup::encode() const {
  Writer w;
  w.text(1, letter);
  w.uint(2, wire(base));
  w.uint(3, wire(vat));
  return std::move(w).take();
}

Bytes CouponItem::encode() const {
  Writer w;
  w.text(1, name);
  w.uint(2, wire(unit_price));
  w.text(3, unit);
  // Left out only when the bit pattern is all zero: -0.0 is written.
  const auto bits = std::bit_cast<std::uint32_t>(quantity);
  if (bits != 0) w.fixed32(4, bits);
  w.uint(5, wire(total));
  w.text(6, group);
  w.text(7, category);
  return std::move(w).take();
}

Bytes PosCoupon::encode() const {
  Writer w;
  w.uint(1, wire(business_id));
  w.uint(2, wire(coupon_id));
  w.uint(3, wire(branch_id));
  w.text(4, location);
  w.text(5, operator_text);
  w.uint(6, wire(pos_id));
  w.uint(7, wire(application_id));
  w.text(8, verification_no);
  w.uint_always(9, type);
  w.uint(10, wire(time));
  // Going through bytes() and not text() keeps an entry even if its encoding is empty, so the
  // number of items survives.
  for (const auto& item : items) w.bytes(11, item.encode());
  // A payment has no struct of its own; its method is written even for 0, while an amount of 0 is
  // left out.
  for (const auto& [method, amount] : payments) {
    Writer p;
    p.uint_always(1, wire(method));
    p.uint(2, wire(amount));
    w.bytes(12, p.data());
  }
  w.uint(13, wire(total));
  for (const auto& group : tax_groups) w.bytes(14, group.encode());
  w.uint(15, wire(vat_total));
  w.uint(16, wire(total_without_vat));
  // A sale carries 0 here, so the field is absent from its bytes.
  w.uint(17, wire(original_coupon_id));
  w.uint(19, wire(discount));
  return std::move(w).take();
}

// Values are copied unchanged, but encode() below numbers them anew: pos_id is field 6 in the full
// coupon and field 4 here.
CitizenCoupon CitizenCoupon::from(const PosCoupon& c) {
  return CitizenCoupon{
      .business_id = c.business_id,
      .coupon_id = c.coupon_id,
      .branch_id = c.branch_id,
      .pos_id = c.pos_id,
      .verification_no = c.verification_no,
      .type = c.type,
      .time = c.time,
      .total = c.total,
      .tax_groups = c.tax_groups,
      .vat_total = c.vat_total,
      .total_without_vat = c.total_without_vat,
  };
}

Bytes CitizenCoupon::encode() const {
  Writer w;
  w.uint(1, wire(business_id));
  w.uint(2, wire(coupon_id));
  w.uint(3, wire(branch_id));
  w.uint(4, wire(pos_id));
  w.text(5, verification_no);
  w.uint_always(6, type);
  w.uint(7, wire(time));
  w.uint(8, wire(total));
  for (const auto& group : tax_groups) w.bytes(9, group.encode());
  w.uint(10, wire(vat_total));
  w.uint(11, wire(total_without_vat));
  return std::move(w).take();
}

}  // namespace marlune::atk::proto
