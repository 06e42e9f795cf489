#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

using marlune::Code;
using marlune::Error;
using marlune::Result;

// The front end tells failures apart by these texts: each code's prefix, the
// code alone without a message, the message alone for a plain error.
TEST(ErrorWire, EachCodeWritesItsPrefix) {
  struct Case {
    Error error;
    const char* wire;
  };
  const Case cases[] = {
      {Error{"plain text, no prefix"}, "plain text, no prefix"},
      {Error{Code::Plain, ""}, ""},
      {Error{Code::Validation, "no payment"}, "VALIDATION: no payment"},
      {Error{Code::Keystore, "till key missing"}, "KEYSTORE: till key missing"},
      {Error{Code::NotRegistered}, "NOT_REGISTERED"},
      {Error{Code::ReceiptNotFound}, "RECEIPT_NOT_FOUND"},
      {Error{Code::RefundExceeds, "line 0 has 1 left to refund"}, "REFUND_EXCEEDS: line 0 has 1 left to refund"},
      {Error{Code::TotalMismatch, "computed 5 but the screen showed 6"},
       "TOTAL_MISMATCH: computed 5 but the screen showed 6"},
      {Error{Code::ChainMismatch, "server head differs"}, "CHAIN_MISMATCH: server head differs"},
      {Error{Code::Atk, "entry has no lines"}, "ATK: entry has no lines"},
      {Error{Code::AtkVerify, "refused"}, "ATK_VERIFY: refused"},
      {Error{Code::AtkSign, "refused"}, "ATK_SIGN: refused"},
      {Error{Code::AtkOffline, "timeout"}, "ATK_OFFLINE: timeout"},
      {Error{Code::AtkPending, "coupons wait"}, "ATK_PENDING: coupons wait"},
      {Error{Code::AtkTaxRate, "no tax group"}, "ATK_TAX_RATE: no tax group"},
      {Error{Code::AtkNotOnboarded}, "ATK_NOT_ONBOARDED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(marlune::to_wire(c.error), c.wire);
    EXPECT_TRUE(c.error == c.wire);
  }
}

// Context added after a failure keeps its code; the propagation macro hands the
// failure on untouched.
TEST(ErrorWire, AppendingAndPropagationKeepTheCode) {
  EXPECT_EQ(marlune::to_wire(Error{Code::Validation, "bad"} + " (cancelled)"), "VALIDATION: bad (cancelled)");
  auto fails = []() -> Result<int> { return std::unexpected(Error{Code::AtkOffline, "down"}); };
  auto passes = [&]() -> Result<void> {
    MARLUNE_TRY(fails());
    return {};
  };
  EXPECT_EQ(passes().error(), (Error{Code::AtkOffline, "down"}));
}
