/*
 * Prints a receipt on a Datecs printer, or asks it for its model, as a chain of single request and
 * answer exchanges. Each exchange goes through Isl::command, which frames the data, sends it,
 * collects bytes until an answer with the same sequence number and command arrives, and turns the
 * printer's error bits into text. print_receipt judges the whole receipt before it sends anything,
 * then asks for the status, opens, sells line by line, takes the payments and closes, in that
 * order. One Isl object serves the whole chain, because its sequence number has to move on with
 * each command.
 */
#include "fiscal_device/isl.hpp"

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "fiscal_device/utf8.hpp"

namespace marlune::fiscal_device::isl {
namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kSeparator = 0x04;
constexpr std::uint8_t kPostamble = 0x05;
constexpr std::uint8_t kNak = 0x15;

const std::string kCorrupted = "Corrupted answer from the Datecs";
const std::string kNoAnswer = "No answer from the Datecs";
const std::string kStillOpen = " (the receipt is still open on the Datecs)";

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool corrupt(const Bytes& a) {
  const std::size_t n = a.size();
  // The shortest answer has 17 bytes: SOH, LEN, SEQ, CMD, no data, separator, six status bytes,
  // postamble, four check characters and ETX. The size test comes first because the offsets from
  // the end would wrap below zero on a shorter one.
  if (n < 17 || a[0] != kSoh || a[n - 6] != kPostamble || a[n - 13] != kSeparator) return true;
  // Sums LEN up to and including the postamble, the same range that frame() sums for a request.
  const auto sum = bcc(std::span(a).subspan(1, n - 6));
  return !std::equal(sum.begin(), sum.end(), a.begin() + static_cast<std::ptrdiff_t>(n - 5));
}

struct StatusBit {
  int byte;
  std::uint8_t mask;
  const char* text;
};
// The order here is the order of the texts in a joined error message.
constexpr StatusBit kErrorBits[] = {
    {0, 0x01, "syntax error"},
    {0, 0x02, "invalid command"},
    {0, 0x04, "date and time not set"},
    {1, 0x01, "amount overflow"},
    {1, 0x02, "command not allowed in this mode"},
    {2, 0x01, "out of paper"},
    {4, 0x01, "fiscal memory write error"},
    {4, 0x10, "fiscal memory full"},
};
// Kept out of kErrorBits so that command() falls back to it only when no more specific bit is set.
constexpr std::uint8_t kGeneralError = 0x20;  // S0
constexpr std::uint8_t kReceiptOpen = 0x08;   // S2

}  // namespace

std::array<std::uint8_t, 4> bcc(std::span<const std::uint8_t> bytes) {
  // The sum wraps at 16 bits. A sum of 0x01A7 gives 0x30 0x31 0x3A 0x37: a digit above 9 becomes
  // one of the characters after '9', not a letter.
  std::uint16_t sum = 0;
  for (auto b : bytes) sum = static_cast<std::uint16_t>(sum + b);
  return {static_cast<std::uint8_t>(((sum >> 12) & 0xF) + 0x30), static_cast<std::uint8_t>(((sum >> 8) & 0xF) + 0x30),
          static_cast<std::uint8_t>(((sum >> 4) & 0xF) + 0x30), static_cast<std::uint8_t>((sum & 0xF) + 0x30)};
}

Bytes frame(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data) {
  Bytes f;
  f.reserve(data.size() + 10);
  f.push_back(kSoh);
  // With at most kMaxData bytes this is at most 213 + 36 = 249. From 220 data bytes on the cast
  // would wrap, so callers must keep to the limit, as command() does.
  f.push_back(static_cast<std::uint8_t>(data.size() + 36));
  f.push_back(seq);
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(kPostamble);
  // Taken after the postamble is in place and before the check characters are added; SOH stays out
  // of the sum.
  const auto sum = bcc(std::span(f).subspan(1));
  f.insert(f.end(), sum.begin(), sum.end());
  f.push_back(kEtx);
  return f;
}

std::uint8_t next_seq(std::uint8_t seq) { return seq >= 127 ? 32 : static_cast<std::uint8_t>(seq + 1); }

std::vector<std::string> status_error(std::span<const std::uint8_t, 6> status) {
  std::vector<std::string> texts;
  for (const auto& bit : kErrorBits)
    if (status[static_cast<std::size_t>(bit.byte)] & bit.mask) texts.emplace_back(bit.text);
  return texts;
}

Result<Answer> Isl::command(std::uint8_t cmd, std::string_view data) { return command(cmd, as_bytes(data)); }

Result<Answer> Isl::command(std::uint8_t cmd, std::span<const std::uint8_t> data) {
  seq_ = next_seq(seq_);
  if (data.size() > kMaxData) return std::unexpected("Command too long for the fiscal device");
  // Built once, so each attempt repeats the same bytes and sequence number, and a late answer to
  // an earlier attempt still matches.
  const Bytes request = frame(seq_, cmd, data);

  std::optional<Clock::time_point> limit;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (auto w = stream_.write_all(request); !w) return std::unexpected(std::move(w.error().text));
    if (auto f = stream_.flush(); !f) return std::unexpected(std::move(f.error().text));
    // Set after the first flush only, so all attempts share one deadline instead of getting a new
    // one each.
    if (!limit) limit = clock_.now() + kCommandLimit;
    auto last = clock_.now();
    bool collecting = false;
    Bytes answer;
    for (;;) {
      if (clock_.now() >= *limit) return std::unexpected(kNoAnswer);
      auto b = read_byte(stream_);
      if (!b) return std::unexpected(std::move(b.error()));
      if (!*b) {
        // A read time-out may be shorter than kSilence, so the silence is measured from the last
        // byte. With reads of 500 ms, about three empty ones in a row end the attempt.
        if (clock_.now() - last >= kSilence) break;  // this attempt is over
        continue;
      }
      last = clock_.now();
      const std::uint8_t byte = **b;
      if (!collecting) {
        if (byte == kSoh) {
          collecting = true;
          answer.assign(1, byte);
        } else if (byte == kNak) {
          // A NAK before an answer starts leads to the next attempt at once. Inside an answer the
          // same byte value is collected like the others.
          break;
        }
        continue;  // SYN and every other byte: ignored
      }
      answer.push_back(byte);
      if (byte != kEtx) {
        if (answer.size() >= kMaxAnswer) return std::unexpected(kCorrupted);
        continue;
      }
      // A damaged answer ends the command without a resend; just silence, a NAK or a stray answer
      // leads to another attempt.
      if (corrupt(answer)) return std::unexpected(kCorrupted);
      if (answer[2] != seq_ || answer[3] != cmd) break;  // a stray answer
      const std::size_t n = answer.size();
      Answer out;
      // The data lies between CMD and the separator and is empty when n is 17; the six status
      // bytes follow the separator.
      out.data.assign(answer.begin() + 4, answer.begin() + static_cast<std::ptrdiff_t>(n - 13));
      std::copy(answer.begin() + static_cast<std::ptrdiff_t>(n - 12),
                answer.begin() + static_cast<std::ptrdiff_t>(n - 6), out.status.begin());
      const auto texts = status_error(out.status);
      if (!texts.empty()) {
        std::string joined;
        for (const auto& t : texts) {
          if (!joined.empty()) joined += ", ";
          joined += t;
        }
        return std::unexpected("Datecs error: " + joined);
      }
      if (out.status[0] & kGeneralError) return std::unexpected("Datecs error: general error");
      return out;
    }
  }
  return std::unexpected(kNoAnswer);
}

Result<char> check_payment(std::span<const std::uint8_t> data) {
  // An empty answer becomes -1, which no case matches, so it counts as a refusal without a stated
  // reason.
  const int code = data.empty() ? -1 : data[0];
  switch (code) {
    case 'D':
      return 'D';
    case 'R':
      return 'R';
    case 'E':
      return std::unexpected("Datecs refused the payment: negative subtotal");
    case 'I':
      return std::unexpected("Datecs refused the payment: a tax group went negative");
    default:
      return std::unexpected("Datecs refused the payment");
  }
}

Result<char> tax_group(std::string_view tax_code) {
  std::string code(marlune::base::trim(tax_code));
  // Only ASCII letters change, whatever the locale: " b " gives 'B'. "AB" or a non-ASCII letter is
  // longer than one byte and is refused below.
  for (auto& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (code.size() == 1 && code[0] >= 'A' && code[0] <= 'H') return code[0];
  return std::unexpected("Datecs tax group must be a letter A\u2013H, not '" + code +
                         "': set the VAT groups in the printer settings");
}

Result<void> print_receipt(ReadWrite& stream, const Receipt& receipt, std::uint32_t till, Clock& clock) {
  if (receipt.lines.empty()) return std::unexpected("No items to print");
  // Worked out before the first command, so a bad tax code cannot leave a half-sold receipt on the
  // printer. groups[i] belongs to lines[i].
  std::vector<char> groups;
  groups.reserve(receipt.lines.size());
  for (const auto& line : receipt.lines) {
    auto g = tax_group(line.tax_code);
    if (!g) return std::unexpected(std::move(g.error()));
    groups.push_back(*g);
  }
  for (const auto& p : receipt.payments) {
    if (p.mode.size() != 1 || std::string_view("PNCDIJKL").find(p.mode[0]) == std::string_view::npos)
      return std::unexpected("Datecs payment type must be one of P, N, C, D, I\u2013L, not '" + p.mode +
                             "': set the card and credit payment types in the printer settings");
  }
  // The password goes into comma-separated data, so a comma in it would shift the fields; the
  // digit test rules that out, and an empty password fails too.
  bool password_ok = !receipt.password.empty();
  for (char c : receipt.password)
    if (c < '0' || c > '9') password_ok = false;
  if (!password_ok) return std::unexpected("Datecs operator password must be digits");

  Isl isl(stream, clock);
  auto status = isl.command(kStatus, std::string_view{});
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->status[2] & kReceiptOpen)
    return std::unexpected("A fiscal receipt is already open on the Datecs: finish or cancel it on the device first");

  const std::string open =
      std::to_string(receipt.operator_number) + "," + receipt.password + "," + std::to_string(till);
  MARLUNE_TRY(isl.command(kOpenReceipt, open));

  for (std::size_t i = 0; i < receipt.lines.size(); ++i) {
    const Line& line = receipt.lines[i];
    // The comma is forbidden because it introduces the discount. device_text also turns tabs into
    // spaces, so the name cannot end early at the tab that separates it from the tax group.
    const std::string text = device_text(line.name, ",");
    std::string_view name = marlune::base::trim(text);
    // The text is plain ASCII by now, so cutting at 22 bytes cannot split a character. The second
    // trim removes a space left at the cut.
    name = marlune::base::trim_end(name.substr(0, 22));
    std::string sale =
        std::string(name) + "\t" + groups[i] + money_text(line.price) + "*" + short_quantity_text(line.quantity);
    // Zero and negative discounts are left out, and larger ones stop at 99: 10 is sent as
    // ",-10.00" and 150 as ",-99.00".
    if (line.discount_percent && *line.discount_percent > 0)
      sale += "," + money_text(-std::min(*line.discount_percent, 99.0));
    // A failed sale cancels the receipt. The caller gets the sale's own error either way, with a
    // note on whether the cancel worked.
    if (auto r = isl.command(kSale, sale); !r) {
      if (isl.command(kCancel, std::string_view{}))
        return std::unexpected(std::move(r.error()) + " (the receipt was cancelled)");
      return std::unexpected(std::move(r.error()) + kStillOpen);
    }
  }

  // From the payments on, a failure does not cancel: the receipt stays open and the message tells
  // the cashier so.
  auto still_open = [](Error error) { return std::unexpected(std::move(error) + kStillOpen); };
  if (!receipt.payments.empty()) {
    char code = 0;
    for (const auto& p : receipt.payments) {
      auto r = isl.command(kPayment, "\t" + p.mode + money_text(p.amount));
      if (!r) return still_open(std::move(r.error()));
      auto c = check_payment(r->data);
      if (!c) return still_open(std::move(c.error()));
      // Only the last code counts: 'D' is normal after a part payment, such as 2.00 of 3.26, as
      // long as a later payment completes the total.
      code = *c;
    }
    if (code == 'D') return still_open("The payments don't cover the receipt total");
  } else {
    // Without listed payments, 5.00 handed over for 3.26 is sent as "\tP5.00"; an amount not above
    // the total is sent as a bare tab, with no type or amount.
    const std::string pay =
        receipt.amount_paid > receipt.total ? "\tP" + money_text(receipt.amount_paid) : std::string("\t");
    auto r = isl.command(kPayment, pay);
    if (!r) return still_open(std::move(r.error()));
    if (auto c = check_payment(r->data); !c) return still_open(std::move(c.error()));
  }
  if (auto r = isl.command(kClose, std::string_view{}); !r) return still_open(std::move(r.error()));
  return {};
}

std::optional<std::string> model(ReadWrite& stream, Clock& clock) {
  Isl isl(stream, clock);
  auto answer = isl.command(kModel, std::string_view("0"));
  if (!answer) return std::nullopt;
  const std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(answer->data.data()), answer->data.size()));
  // Keeps what stands before the first comma, or the whole text when there is none: "ABC,1.0"
  // gives "ABC". The view points into text, so the result is copied on return.
  const std::string_view name = marlune::base::trim(std::string_view(text).substr(0, text.find(',')));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace marlune::fiscal_device::isl
