/*
 * Checks the coupon encoder from two sides: small messages against bytes worked out by hand, and
 * full coupons against classes that libprotobuf generated from an oracle schema. In the oracle
 * tests a coupon is encoded, parsed by libprotobuf, compared value by value, then serialized again
 * and compared as bytes. Field numbers, wire types, order and left-out zeros must therefore all
 * agree. full_coupon() feeds both oracle tests, the second by way of CitizenCoupon::from.
 */
#include "atk/proto.hpp"

#include <gtest/gtest.h>

#include "atk/tests/coupon_oracle.pb.h"

namespace {

using marlune::atk::proto::Bytes;
using marlune::atk::proto::CitizenCoupon;
using marlune::atk::proto::CouponItem;
using marlune::atk::proto::PosCoupon;
using marlune::atk::proto::TaxGroup;
using marlune::atk::proto::Writer;

std::string as_string(const Bytes& b) { return {b.begin(), b.end()}; }

// A coupon that touches every field, negative numbers and empty elements.
PosCoupon full_coupon() {
  // The coupon ids are above 2^32, so a 32-bit field would cut them. The quantities 1.5 and -0.25
  // have exact float values, which lets the tests compare them with plain equality.
  PosCoupon c;
  c.business_id = 810000001;
  c.coupon_id = 70000000012;
  c.branch_id = 3;
  c.location = "Prishtinë";
  c.operator_text = "Arta";
  c.pos_id = 12;
  c.application_id = 4242;
  c.verification_no = "0123456789012345";
  c.type = 3;
  c.time = 1767225600;
  c.items = {
      {"Kafe", 15000, "CP", 1.5f, 225, "E", "TT"},
      {"Return", 1000, "KGN", -0.25f, -250, "C", "AB1"},
      {},  // an element is written even when it encodes to nothing
  };
  c.payments = {{1, 500}, {2, 0}, {6, -25}};
  c.total = -25;
  c.tax_groups = {{"C", -250, 0}, {"E", 191, 34}};
  c.vat_total = 34;
  c.total_without_vat = -59;
  c.original_coupon_id = 70000000011;
  c.discount = 100;
  return c;
}

// 0A 01 45 is field 1, one byte long, "E". 10 E8 07 is field 2 with 1000 = 104 + 7 * 128, and 18
// B4 01 is field 3 with 180 = 52 + 1 * 128.
TEST(Proto, TaxGroupVector) {
  EXPECT_EQ(TaxGroup({"E", 1000, 180}).encode(), (Bytes{0x0A, 0x01, 0x45, 0x10, 0xE8, 0x07, 0x18, 0xB4, 0x01}));
}

// A key is the field number times 8 plus the wire type: field 9 as varint is 0x48, field 11 as
// bytes 0x5A, field 4 as fixed32 0x25. From field 16 on the key is 128 or more and takes two
// bytes. A negative number is sent as its 64-bit two's complement, which fills ten groups of seven
// bits.
TEST(Proto, WriterPrimitives) {
  struct Case {
    const char* name;
    void (*fill)(Writer&);
    Bytes want;
  };
  const Case cases[] = {
      {"zero varint left out", [](Writer& w) { w.uint(3, 0); }, {}},
      {"always written zero", [](Writer& w) { w.uint_always(9, 0); }, {0x48, 0x00}},
      {"empty bytes written", [](Writer& w) { w.bytes(11, std::string_view{}); }, {0x5A, 0x00}},
      {"empty text left out", [](Writer& w) { w.text(4, ""); }, {}},
      {"field 16", [](Writer& w) { w.uint(16, 1); }, {0x80, 0x01, 0x01}},
      {"negative is ten bytes",
       [](Writer& w) { w.uint(13, static_cast<std::uint64_t>(std::int64_t{-1})); },
       {0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"fixed32 little-endian", [](Writer& w) { w.fixed32(4, 0x3FC00000); }, {0x25, 0x00, 0x00, 0xC0, 0x3F}},
      {"300 as varint", [](Writer& w) { w.uint(1, 300); }, {0x08, 0xAC, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    c.fill(w);
    EXPECT_EQ(w.data(), c.want);
  }
}

// 1.5f has the bits 0x3FC00000, sent lowest byte first. A quantity of zero is left out, so the
// second encoding holds only the name.
TEST(Proto, ItemQuantity) {
  CouponItem item;
  item.quantity = 1.5f;
  EXPECT_EQ(item.encode(), (Bytes{0x25, 0x00, 0x00, 0xC0, 0x3F}));
  item.quantity = 0.0f;
  item.name = "x";
  EXPECT_EQ(item.encode(), (Bytes{0x0A, 0x01, 'x'}));
}

// 62 02 08 01 is the payment: two bytes long, with the method only, because its amount is zero.
// The keys 80 01, 88 01 and 98 01 stand for fields 16, 17 and 19. The zero total leaves no bytes.
TEST(Proto, TwoByteKeysAndAlwaysFields) {
  PosCoupon c;
  c.type = 1;
  c.total_without_vat = 5;
  c.original_coupon_id = 7;
  c.discount = 3;
  c.payments = {{1, 0}};
  EXPECT_EQ(c.encode(),
            (Bytes{0x48, 0x01, 0x62, 0x02, 0x08, 0x01, 0x80, 0x01, 0x05, 0x88, 0x01, 0x07, 0x98, 0x01, 0x03}));
}

TEST(Proto, LibprotobufReadsPosCouponAndWritesSameBytes) {
  const PosCoupon c = full_coupon();
  const Bytes ours = c.encode();
  oracle::PosCoupon m;
  // Parsing alone proves little, since libprotobuf also accepts fields it does not know; that is
  // why each value is compared below.
  ASSERT_TRUE(m.ParseFromString(as_string(ours)));
  EXPECT_EQ(m.business_id(), c.business_id);
  EXPECT_EQ(m.coupon_id(), c.coupon_id);
  EXPECT_EQ(m.branch_id(), c.branch_id);
  EXPECT_EQ(m.location(), c.location);
  EXPECT_EQ(m.operator_text(), c.operator_text);
  EXPECT_EQ(m.pos_id(), c.pos_id);
  EXPECT_EQ(m.application_id(), c.application_id);
  EXPECT_EQ(m.verification_no(), c.verification_no);
  EXPECT_EQ(m.type(), 3);
  EXPECT_EQ(m.time(), c.time);
  // The empty third item counts: an encoder that skipped it would give 2.
  ASSERT_EQ(m.items_size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& want = c.items[static_cast<std::size_t>(i)];
    const auto& got = m.items(i);
    EXPECT_EQ(got.name(), want.name);
    EXPECT_EQ(got.unit_price(), want.unit_price);
    EXPECT_EQ(got.unit(), want.unit);
    EXPECT_EQ(got.quantity(), want.quantity);
    EXPECT_EQ(got.total(), want.total);
    EXPECT_EQ(got.group(), want.group);
    EXPECT_EQ(got.category(), want.category);
  }
  ASSERT_EQ(m.payments_size(), 3);
  EXPECT_EQ(m.payments(1).method(), 2);
  EXPECT_EQ(m.payments(1).amount(), 0);
  EXPECT_EQ(m.payments(2).method(), 6);
  EXPECT_EQ(m.payments(2).amount(), -25);
  EXPECT_EQ(m.total(), -25);
  ASSERT_EQ(m.tax_groups_size(), 2);
  EXPECT_EQ(m.tax_groups(0).letter(), "C");
  EXPECT_EQ(m.tax_groups(0).base(), -250);
  EXPECT_EQ(m.tax_groups(1).vat(), 34);
  EXPECT_EQ(m.vat_total(), 34);
  EXPECT_EQ(m.total_without_vat(), -59);
  EXPECT_EQ(m.original_coupon_id(), 70000000011);
  EXPECT_EQ(m.discount(), 100);

  std::string again;
  // libprotobuf writes its known fields in order of their numbers, so equal bytes mean that ours
  // keeps the same order and leaves out the same zeros.
  ASSERT_TRUE(m.SerializeToString(&again));
  EXPECT_EQ(again, as_string(ours));
}

TEST(Proto, LibprotobufReadsCitizenCouponAndWritesSameBytes) {
  const PosCoupon pos = full_coupon();
  const CitizenCoupon c = CitizenCoupon::from(pos);
  const Bytes ours = c.encode();
  oracle::CitizenCoupon m;
  ASSERT_TRUE(m.ParseFromString(as_string(ours)));
  // Compared with `pos` and not with `c`, so a value that from() copied wrongly fails here as
  // well.
  EXPECT_EQ(m.business_id(), pos.business_id);
  EXPECT_EQ(m.coupon_id(), pos.coupon_id);
  EXPECT_EQ(m.branch_id(), pos.branch_id);
  EXPECT_EQ(m.pos_id(), pos.pos_id);
  EXPECT_EQ(m.verification_no(), pos.verification_no);
  EXPECT_EQ(m.type(), 3);
  EXPECT_EQ(m.time(), pos.time);
  EXPECT_EQ(m.total(), pos.total);
  ASSERT_EQ(m.tax_groups_size(), 2);
  EXPECT_EQ(m.tax_groups(1).letter(), "E");
  EXPECT_EQ(m.vat_total(), pos.vat_total);
  EXPECT_EQ(m.total_without_vat(), pos.total_without_vat);

  std::string again;
  ASSERT_TRUE(m.SerializeToString(&again));
  EXPECT_EQ(again, as_string(ours));
}

}  // namespace
