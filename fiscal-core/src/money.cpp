/*
 * Computes a ticket in stages: each line is checked and priced, the ticket discount is taken from
 * the sum of the net lines and spread over them, then lines are grouped by VAT rate. The base
 * before tax is rounded once per rate and split back over that rate's lines. Both splits use the
 * largest-remainder function, so line figures add up to the ticket's totals. The first invalid
 * input ends the computation with an error.
 */
#include <fiscal_core/money.hpp>

#include <algorithm>
#include <map>
#include <numeric>

namespace fiscal_core::money {
namespace {

using i128 = __int128;

// These limits also keep the 64-bit line arithmetic from overflowing: gross is at most 10^12
// cents, and the percent formula then reaches about 2 x 10^16.
constexpr std::int64_t kMaxQuantity = 10'000'000;
constexpr std::int64_t kMaxUnitPrice = 100'000'000;
constexpr std::int64_t kMaxBp = 10'000;

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// num / den rounded half away from zero (den > 0). Integer division in C++
// truncates toward zero, so the magnitude is rounded and the sign put back.
i128 div_round(i128 num, i128 den) {
  const bool negative = num < 0;
  const i128 mag = negative ? -num : num;
  // Adding half the divisor before truncating rounds halves up: 5 / 2 gives (10 + 2) / 4 = 3, and
  // -5 / 2 gives -3 once the sign returns.
  const i128 q = (2 * mag + den) / (2 * den);
  return negative ? -q : q;
}

MoneyError line_error(MoneyError::Kind kind, std::size_t line, std::int64_t value) {
  return MoneyError{kind, line, value};
}

}  // namespace

std::string MoneyError::message() const {
  // The line number is printed as stored, counted from 0.
  const std::string l = std::to_string(line);
  const std::string v = std::to_string(value);
  switch (kind) {
    case NoLines:
      return "a ticket needs at least one line";
    case TooManyLines:
      return v + " lines exceed the maximum of " + std::to_string(kMaxLines);
    case Quantity:
      return "line " + l + ": quantity " + v + " out of range";
    case UnitPrice:
      return "line " + l + ": unit price " + v + " out of range";
    case VatRate:
      return "line " + l + ": VAT rate " + v + " out of range";
    case LineDiscount:
      return "line " + l + ": discount " + v + " out of range";
    case OrderDiscount:
      return "order discount " + v + " out of range";
  }
  return "invalid ticket";
}

std::vector<std::int64_t> largest_remainder(std::int64_t total, std::span<const std::int64_t> weights) {
  const std::size_t n = weights.size();
  std::vector<std::int64_t> parts(n, 0);
  if (n == 0) return parts;

  i128 w_sum = 0;
  for (auto w : weights) w_sum += w;
  // Avoids dividing by zero while still keeping the sum of the parts equal to total.
  if (w_sum == 0) {
    parts[0] = total;
    return parts;
  }

  const bool negative = total < 0;
  // Widened before negation, because the smallest 64-bit value has no positive 64-bit counterpart.
  const i128 magnitude = negative ? -static_cast<i128>(total) : static_cast<i128>(total);

  std::vector<i128> share(n);
  std::vector<i128> remainder(n);
  i128 handed = 0;
  // Every part first gets its share rounded down. For 100 over weights 1, 1, 1 each gets 33 with
  // remainder 1, so 99 are handed out and 1 is left for the first part: 34, 33, 33.
  for (std::size_t i = 0; i < n; ++i) {
    const i128 p = static_cast<i128>(weights[i]) * magnitude;
    share[i] = p / w_sum;
    remainder[i] = p - w_sum * share[i];
    handed += share[i];
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability is what keeps equal remainders in index order; an unstable sort could give the spare
  // cents to different lines.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // The rest is the sum of fractions each below 1, so it is smaller than the number of parts with
  // a remainder. One pass is enough, and a part with weight 0 gets nothing.
  i128 left = magnitude - handed;
  for (std::size_t k = 0; k < n && left > 0; ++k, --left) share[order[k]] += 1;

  for (std::size_t i = 0; i < n; ++i) {
    parts[i] = static_cast<std::int64_t>(negative ? -share[i] : share[i]);
  }
  return parts;
}

std::expected<Totals, MoneyError> compute(std::span<const LineInput> lines, Discount order_discount) {
  if (lines.empty()) return std::unexpected(MoneyError{MoneyError::NoLines});
  if (lines.size() > kMaxLines)
    return std::unexpected(MoneyError{MoneyError::TooManyLines, 0, static_cast<std::int64_t>(lines.size())});

  const std::size_t n = lines.size();
  std::vector<std::int64_t> gross(n), line_disc(n), net(n);
  // Errors come in input order, and within a line in the order quantity, price, rate, discount.
  // The ticket discount is examined only after all lines have passed.
  for (std::size_t i = 0; i < n; ++i) {
    const LineInput& in = lines[i];
    if (!in_range(in.quantity_milli, 1, kMaxQuantity))
      return std::unexpected(line_error(MoneyError::Quantity, i, in.quantity_milli));
    if (!in_range(in.unit_price, 0, kMaxUnitPrice))
      return std::unexpected(line_error(MoneyError::UnitPrice, i, in.unit_price));
    if (!in_range(in.vat_bp, 0, kMaxBp)) return std::unexpected(line_error(MoneyError::VatRate, i, in.vat_bp));

    // quantity x price / 1000 rounded half up; at most 2e15, fits in 64 bits.
    gross[i] = (2 * in.quantity_milli * in.unit_price + 1000) / 2000;

    std::int64_t d = 0;
    switch (in.discount.kind) {
      case Discount::Kind::NoDiscount:
        break;
      case Discount::Kind::Percent:
        if (!in_range(in.discount.bp, 0, kMaxBp))
          return std::unexpected(line_error(MoneyError::LineDiscount, i, in.discount.bp));
        // Half up equals half away from zero here since nothing is negative: 15 % of 333 cents is
        // 49.95, computed as 1009000 / 20000 = 50.
        d = (2 * gross[i] * in.discount.bp + 10000) / 20000;
        break;
      case Discount::Kind::Amount:
        if (in.discount.cents < 0) return std::unexpected(line_error(MoneyError::LineDiscount, i, in.discount.cents));
        // Capped at the gross, so net cannot go negative; the split of the ticket discount relies
        // on non-negative weights.
        d = std::min(gross[i], in.discount.cents);
        break;
    }
    line_disc[i] = d;
    net[i] = gross[i] - d;
  }

  const std::int64_t k = std::accumulate(net.begin(), net.end(), std::int64_t{0});

  std::int64_t ticket_disc = 0;
  switch (order_discount.kind) {
    case Discount::Kind::NoDiscount:
      break;
    case Discount::Kind::Percent:
      if (!in_range(order_discount.bp, 0, kMaxBp))
        return std::unexpected(MoneyError{MoneyError::OrderDiscount, 0, order_discount.bp});
      ticket_disc = static_cast<std::int64_t>(div_round(static_cast<i128>(k) * order_discount.bp, 10000));
      break;
    case Discount::Kind::Amount:
      if (order_discount.cents < 0)
        return std::unexpected(MoneyError{MoneyError::OrderDiscount, 0, order_discount.cents});
      // Capped at the net sum for the same reason: a larger discount makes the ticket free, not
      // negative.
      ticket_disc = std::min(k, order_discount.cents);
      break;
  }

  // As the discount is at most the sum of net, no share exceeds its own line's net, so the line
  // totals below stay at 0 or more.
  const std::vector<std::int64_t> shares = largest_remainder(ticket_disc, net);

  Totals t;
  t.lines.resize(n);
  std::vector<std::int64_t> ttc(n);
  for (std::size_t i = 0; i < n; ++i) {
    ttc[i] = net[i] - shares[i];
    // The base before tax is still 0 here; the loop over the rates fills it in.
    t.lines[i] = LineResult{gross[i], line_disc[i] + shares[i], ttc[i], 0, lines[i].vat_bp};
    t.ttc += ttc[i];
    t.discount += line_disc[i] + shares[i];
  }

  // Lines by rate, ascending; input order within a rate.
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) groups[lines[i].vat_bp].push_back(i);

  for (const auto& [rate, members] : groups) {
    std::int64_t v = 0;
    std::vector<std::int64_t> weights;
    weights.reserve(members.size());
    for (auto i : members) {
      v += ttc[i];
      weights.push_back(ttc[i]);
    }
    const std::int64_t s = 10000 + rate;
    // Prices include VAT, so the base is total x 10000 / (10000 + rate): 1000 cents at 2000 basis
    // points give 833, and the VAT is the difference, 167, so the two add up to the total.
    const auto base = static_cast<std::int64_t>(div_round(static_cast<i128>(v) * 10000, s));
    t.vat.push_back(VatTotal{rate, base, v - base, v});
    t.ht += base;
    const auto ht = largest_remainder(base, weights);
    // ht is indexed by position within the group; members maps that back to the line's input
    // position.
    for (std::size_t j = 0; j < members.size(); ++j) t.lines[members[j]].ht = ht[j];
  }
  // Equals the sum of the VAT amounts per rate, as both are totals minus the same bases.
  t.tva = t.ttc - t.ht;
  return t;
}

}  // namespace fiscal_core::money
