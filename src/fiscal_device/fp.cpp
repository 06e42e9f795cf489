/*
 * Turns a JSON print request into a sequence of framed commands and carries them out over a byte
 * stream. read_print_args builds the typed record, using read_item and read_payment for its lists;
 * print_receipt then sends the opening, the sales, the payments and the closing in that order. For
 * each command build_fields makes the data and exchange_datecs wraps it with frame, sends it and
 * checks the answer. The state shared between commands is the sequence number, which
 * exchange_datecs moves on by reference after a success. Errors come back as text in the
 * unexpected value, and the first one ends the receipt run.
 */
#include "fiscal_device/fp.hpp"

#include <algorithm>
#include <random>

#include "base/json_reader.hpp"
#include "fiscal_device/receipt.hpp"
#include "fiscal_device/utf8.hpp"

namespace marlune::fiscal_device::fp {
namespace {

namespace rd = marlune::base;
using nlohmann::json;

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kSeparator = 0x04;
constexpr std::uint8_t kPostamble = 0x05;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kSyn = 0x16;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// --- request records ---------------------------------------------------------

rd::Result<double> read_f64(const json& v) {
  // JSON integers pass as well as fractions and are converted to double; a number written as a
  // string is refused.
  if (!v.is_number()) return std::unexpected(rd::invalid_type(v, "f64"));
  return v.get<double>();
}
rd::Result<std::uint8_t> read_u8(const json& v) {
  auto r = rd::read_unsigned(v, 0xFF, "u8");
  if (!r) return std::unexpected(std::move(r.error()));
  // The narrowing cast relies on the 0xFF limit given to read_unsigned above.
  return static_cast<std::uint8_t>(*r);
}

// The array form of a record becomes the object of its keys in order; a
// shorter array leaves the trailing keys absent.
rd::Result<json> as_object(const json& v, std::span<const std::string_view> keys, std::string_view what) {
  // Anything but an array passes through unchanged, so the caller's Fields::of has to deal with
  // wrong types. A payment given as ["0", 5] becomes {"mode": "0", "amount": 5}.
  if (!v.is_array()) return v;
  // Checked before the loop because keys[i] would otherwise run past the key table.
  if (v.size() > keys.size())
    return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(what) + " with " +
                           std::to_string(keys.size()) + " elements");
  json obj = json::object();
  for (std::size_t i = 0; i < v.size(); ++i) obj[std::string(keys[i])] = v[i];
  return obj;
}

// The order of these keys is the meaning of the positions in the array form, so moving or
// inserting one changes how arrays are read. The spellings must match the names used in the read
// functions below.
constexpr std::string_view kItemKeys[] = {"name", "unit", "price", "quantity", "tax_code", "discount_percent"};
constexpr std::string_view kPaymentKeys[] = {"mode", "amount"};
constexpr std::string_view kArgsKeys[] = {"transport", "host",     "port",        "device",  "baud",     "model",
                                          "parity",    "operator", "password",    "till",    "tax_code", "department",
                                          "items",     "total",    "amount_paid", "payments"};

}  // namespace

Result<DatecsItem> read_item(const json& v) {
  constexpr std::string_view what = "struct DatecsItem";
  auto obj = as_object(v, kItemKeys, what);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto f = rd::Fields::of(*obj, what);
  if (!f) return std::unexpected(std::move(f.error()));
  DatecsItem item;
  f->required("name", item.name, rd::read_text);
  f->optional("unit", item.unit, rd::read_text);
  f->required("price", item.price, read_f64);
  f->required("quantity", item.quantity, read_f64);
  f->optional("tax_code", item.tax_code, rd::read_text);
  f->optional("discount_percent", item.discount_percent, read_f64);
  // The required and optional calls above are not checked one by one; finish() is the one place
  // after them where this function can return an error.
  MARLUNE_TRY(f->finish());
  return item;
}

Result<DatecsPayment> read_payment(const json& v) {
  constexpr std::string_view what = "struct DatecsPayment";
  auto obj = as_object(v, kPaymentKeys, what);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto f = rd::Fields::of(*obj, what);
  if (!f) return std::unexpected(std::move(f.error()));
  DatecsPayment p;
  f->required("mode", p.mode, rd::read_text);
  f->required("amount", p.amount, read_f64);
  MARLUNE_TRY(f->finish());
  return p;
}

Result<DatecsPrintArgs> read_print_args(const json& v) {
  constexpr std::string_view what = "struct DatecsPrintArgs";
  auto obj = as_object(v, kArgsKeys, what);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto f = rd::Fields::of(*obj, what);
  if (!f) return std::unexpected(std::move(f.error()));
  DatecsPrintArgs a;
  f->required("transport", a.transport, rd::read_text);
  f->optional("host", a.host, rd::read_text);
  f->optional("port", a.port, rd::read_u16);
  f->optional("device", a.device, rd::read_text);
  f->optional("baud", a.baud, rd::read_u32);
  f->optional("model", a.model, rd::read_text);
  f->optional("parity", a.parity, rd::read_text);
  f->required("operator", a.operator_number, read_u8);
  f->required("password", a.password, rd::read_text);
  f->required("till", a.till, rd::read_u32);
  f->required("tax_code", a.tax_code, rd::read_text);
  f->required("department", a.department, read_u8);
  f->required("items", a.items, [](const json& x) { return rd::read_list(x, read_item); });
  f->required("total", a.total, read_f64);
  f->required("amount_paid", a.amount_paid, read_f64);
  std::optional<std::vector<DatecsPayment>> payments;
  f->optional("payments", payments, [](const json& x) { return rd::read_list(x, read_payment); });
  MARLUNE_TRY(f->finish());
  // An absent or null list leaves the vector empty, just as an empty list does; print_receipt then
  // sends a single payment made from the amounts.
  if (payments) a.payments = std::move(*payments);
  return a;
}

// --- frames ------------------------------------------------------------------

std::array<std::uint8_t, 4> hex4(std::uint16_t value) {
  // The digits A to F become 0x3A to 0x3F, not ASCII letters: 0x002A gives 30 30 32 3A. The
  // results lie between 0x30 and 0x3F, so they cannot be mistaken for one of the marker bytes.
  return {static_cast<std::uint8_t>(((value >> 12) & 0xF) + 0x30),
          static_cast<std::uint8_t>(((value >> 8) & 0xF) + 0x30),
          static_cast<std::uint8_t>(((value >> 4) & 0xF) + 0x30), static_cast<std::uint8_t>((value & 0xF) + 0x30)};
}

Bytes frame(std::uint8_t seq, std::uint16_t cmd, std::span<const std::uint8_t> data) {
  Bytes f;
  // The 16 bytes besides the data are one start byte, four for the length, one sequence number,
  // four for the command, the postamble, four for the checksum and the end byte.
  f.reserve(data.size() + 16);
  f.push_back(kSoh);
  // The length is sent with 42 added to the data size, so empty data gives 0x002A, or 30 30 32 3A.
  const auto len = hex4(static_cast<std::uint16_t>(data.size() + 42));
  f.insert(f.end(), len.begin(), len.end());
  f.push_back(seq);
  const auto code = hex4(cmd);
  f.insert(f.end(), code.begin(), code.end());
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(kPostamble);
  std::uint16_t sum = 0;
  // The sum leaves out the start byte and takes in the postamble, so it must run after the
  // postamble is added and before the checksum is. It wraps at 16 bits, and exchange_datecs
  // applies the same rule to answers.
  for (std::size_t i = 1; i < f.size(); ++i) sum = static_cast<std::uint16_t>(sum + f[i]);
  const auto bcc = hex4(sum);
  f.insert(f.end(), bcc.begin(), bcc.end());
  f.push_back(kEtx);
  return f;
}

// Staying at 32 or above keeps the number apart from the marker bytes, which are all below 0x20.
std::uint8_t next_seq(std::uint8_t seq) { return seq >= 127 ? 32 : static_cast<std::uint8_t>(seq + 1); }

std::uint8_t random_seq() {
  try {
    std::random_device rd;
    std::uniform_int_distribution<int> dist(32, 127);
    return static_cast<std::uint8_t>(dist(rd));
  } catch (...) {
    // The number only has to differ between commands now and then; a fixed
    // start is still a valid one.
    return 32;
  }
}

std::string build_fields(const std::vector<std::optional<std::string>>& fields) {
  std::string out;
  for (const auto& field : fields) {
    if (field) {
      const std::string& s = *field;
      for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Catches single-byte controls, the frame markers among them, so a text cannot end a field
        // or a frame early.
        if (c < 0x20 || c == 0x7F) {
          out += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          out += ' ';  // a C1 control character
          // In UTF-8 a C1 control is two bytes, C2 80 to C2 9F; the second is skipped so that the
          // pair gives one space. Other characters led by C2, such as C2 A0, are kept.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
      }
    }
    // Written for absent fields too, so later fields keep their positions: "A", absent, "B"
    // becomes "A\t\tB\t".
    out += '\t';
  }
  return out;
}

Result<void> check_printer_code(std::string_view field, std::string_view code) {
  // The ranges are spelled out so that the result does not depend on the locale, as isalnum would.
  const bool ok = !code.empty() && code.size() <= 2 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (ok) return {};
  return std::unexpected("Invalid " + std::string(field) + " '" + std::string(code) + "'");
}

std::string fmt_money(double amount) { return money_text(amount); }

// --- exchange ----------------------------------------------------------------

Result<std::string> exchange_datecs(ReadWrite& stream, std::uint8_t& seq, std::uint16_t cmd,
                                    std::span<const std::uint8_t> data, unsigned timeout_s, Clock& clock) {
  // Built once, so a resend after a NAK is byte for byte the same, with the same sequence number.
  const Bytes request = frame(seq, cmd, data);
  const std::chrono::seconds timeout(timeout_s);
  for (int send = 1;; ++send) {
    if (auto w = stream.write_all(request); !w) return std::unexpected(std::move(w.error().text));
    if (auto f = stream.flush(); !f) return std::unexpected(std::move(f.error().text));
    auto deadline = clock.now() + timeout;
    // Set anew for each send; it limits how far SYN bytes can push the deadline.
    const auto overall = clock.now() + kOverallLimit;
    bool started = false;
    bool resend = false;
    Bytes answer;
    while (!resend) {
      // Tested between reads only, so the timeout takes effect only as soon as stream.read
      // returns. Bytes of a started answer do not extend the deadline.
      if (clock.now() >= deadline)
        return std::unexpected(started ? "Timed out reading the printer's answer"
                                       : "Timed out waiting for the printer");
      std::uint8_t byte = 0;
      auto n = stream.read(std::span(&byte, 1));
      if (!n) {
        const auto kind = n.error().kind;
        // These kinds mean that no byte has come yet, not that the stream is broken; the deadline
        // at the top of the loop decides when to give up.
        if (kind == IoErrorKind::timed_out || kind == IoErrorKind::would_block || kind == IoErrorKind::interrupted)
          continue;
        return std::unexpected(std::move(n.error().text));
      }
      if (*n == 0) return std::unexpected("Connection closed before the printer answered");
      if (!started) {
        if (byte == kSoh) {
          started = true;
          answer.assign(1, byte);
        } else if (byte == kNak) {
          // With kMaxSends at 3, the first two NAKs cause a resend and the third ends the
          // exchange.
          if (send == kMaxSends) return std::unexpected("NAK");
          resend = true;
        } else if (byte == kSyn) {
          // Each SYN grants a fresh timeout. With 3 seconds, a SYN at second 2 moves the deadline
          // to 5, while one at second 59 moves it only to 60.
          deadline = std::min(clock.now() + timeout, overall);
        }
        // Before the start byte, other bytes are dropped, so leftover noise on the line does not
        // become part of the answer.
        continue;
      }
      answer.push_back(byte);
      if (byte != kEtx) continue;

      const std::size_t size = answer.size();
      // Counted from the end, four checksum digits and the end byte must follow the last
      // postamble, hence the distance of 5. The size test also keeps `size - 6` below from
      // wrapping around.
      const auto last05 = std::find(answer.rbegin(), answer.rend(), kPostamble);
      if (size < 6 || last05 == answer.rend() || static_cast<std::size_t>(last05 - answer.rbegin()) != 5)
        return std::unexpected("Malformed answer from the printer");
      std::uint16_t sum = 0;
      for (std::size_t i = 1; i <= size - 6; ++i) sum = static_cast<std::uint16_t>(sum + answer[i]);
      const auto bcc = hex4(sum);
      if (!std::equal(bcc.begin(), bcc.end(), answer.begin() + static_cast<std::ptrdiff_t>(size - 5)))
        return std::unexpected("Corrupted answer from the printer (checksum)");
      const auto sep = std::find(answer.begin(), answer.end(), kSeparator);
      if (sep == answer.end()) return std::unexpected("Missing status separator");
      const auto sep_at = static_cast<std::size_t>(sep - answer.begin());
      // DATA begins at index 10, after the start byte, four length digits, the sequence number and
      // four command digits. With the separator at 10 there is no data and the text is empty.
      const std::string text =
          sep_at > 10 ? utf8_lossy(std::string_view(reinterpret_cast<const char*>(answer.data()) + 10, sep_at - 10))
                      : std::string();
      const std::string_view first = std::string_view(text).substr(0, text.find('\t'));
      // The first TAB-separated field is the error code; an empty one counts as success, like "0".
      // The whole text, code included, goes back to the caller.
      if (first.empty() || first == "0") {
        seq = next_seq(seq);
        return text;
      }
      return std::unexpected("Datecs error " + std::string(first));
    }
  }
}

// --- printing ----------------------------------------------------------------

Result<void> print_receipt(ReadWrite& stream, const DatecsPrintArgs& args, std::uint8_t seq, Clock& clock) {
  // The checks come before the first command, so a bad code is refused while no receipt has been
  // opened on the printer.
  if (args.items.empty()) return std::unexpected("No items to print");
  if (auto c = check_printer_code("tax group", args.tax_code); !c) return c;
  for (const auto& item : args.items)
    if (item.tax_code)
      if (auto c = check_printer_code("tax group", *item.tax_code); !c) return c;
  for (const auto& p : args.payments)
    if (auto c = check_printer_code("payment type", p.mode); !c) return c;

  // `seq` is this function's own copy, captured by reference so that each success numbers the next
  // command: starting at 126, the commands carry 126, 127, 32 and so on. The answer's text is
  // dropped, as only success matters here.
  auto run = [&](std::uint16_t cmd, const std::string& data) -> Result<void> {
    auto r = exchange_datecs(stream, seq, cmd, as_bytes(data), kPrintTimeout, clock);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
  using Field = std::optional<std::string>;

  if (auto r = run(kOpenReceipt, build_fields({std::to_string(args.operator_number), args.password,
                                               std::to_string(args.till), std::nullopt}));
      !r)
    return r;
  for (const auto& item : args.items) {
    // An absent, zero or negative percentage leaves both discount fields empty; they are filled or
    // left out together.
    const bool discount = item.discount_percent && *item.discount_percent > 0;
    // The printer tells fields apart by position, so the order here is fixed and an absent unit
    // still takes its place. The item's own tax code wins over the receipt's.
    const std::vector<Field> fields = {
        std::string(utf8_prefix(item.name, kMaxNameChars)),
        item.tax_code.value_or(args.tax_code),
        fmt_money(item.price),
        quantity_text(item.quantity),
        discount ? Field("2") : std::nullopt,
        discount ? Field(fmt_money(*item.discount_percent)) : std::nullopt,
        std::to_string(args.department),
        item.unit,
    };
    if (auto r = run(kSale, build_fields(fields)); !r) return r;
  }
  if (!args.payments.empty()) {
    for (const auto& p : args.payments)
      if (auto r = run(kPayment, build_fields({p.mode, fmt_money(p.amount), std::nullopt})); !r) return r;
  } else {
    // Without a payment list, one payment of type "0" covers the receipt. With a total of 12.50,
    // an amount paid of 20 is sent as 20, while 0 falls back to 12.50.
    const double amount = args.amount_paid > 0 ? args.amount_paid : args.total;
    if (auto r = run(kPayment, build_fields({std::string("0"), fmt_money(amount), std::nullopt})); !r) return r;
  }
  return run(kClose, std::string());
}

}  // namespace marlune::fiscal_device::fp
