/*
 * Speaks a framed serial protocol with a fiscal printer and builds receipt printing, model lookup
 * and detection on it. A command first pings until the device reports ready, then sends one
 * numbered frame and reads bytes until an acknowledgement or data frame with the same number
 * arrives. Quiet reads are repeated until a time limit on the clock passes. Receipt printing
 * checks its input before touching the stream, then runs its commands in order through one Zfp
 * object, so the numbers run on. Detection bypasses frames and exchanges single bytes.
 */
#include "fiscal_device/zfp.hpp"

#include <cstdio>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "fiscal_device/utf8.hpp"

namespace marlune::fiscal_device::zfp {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEnd = 0x0A;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// Counts the first send too, so a refused frame is repeated at most twice.
constexpr int kMaxSends = 3;
constexpr int kMaxSilentPings = 3;

const std::string kNoReply = "No reply from the Tremol";
const std::string kCorrupted = "Corrupted reply from the Tremol";
const std::string kStillOpen = " (the receipt is still open on the Tremol)";

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool checksum_matches(std::span<const std::uint8_t> covered, std::uint8_t hi, std::uint8_t lo) {
  const auto sum = checksum(covered);
  return sum[0] == hi && sum[1] == lo;
}

}  // namespace

// Each half of the XOR is sent as its own byte by adding 0x30: 0x22 becomes 0x32 0x32. The results
// lie between 0x30 and 0x3F, so a checksum byte can't equal a start, end or acknowledgement byte.
std::array<std::uint8_t, 2> checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (auto b : bytes) x ^= b;
  return {static_cast<std::uint8_t>((x >> 4) + 0x30), static_cast<std::uint8_t>((x & 0x0F) + 0x30)};
}

// Builds start byte, LEN, SEQ, CMD, data, checksum and end byte. LEN is the data size plus 35, so
// an empty command has 0x23. The caller must keep data within 220 bytes, since a larger size would
// not fit the one LEN byte.
Bytes frame(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data) {
  Bytes f;
  f.reserve(data.size() + 7);
  f.push_back(kStx);
  f.push_back(static_cast<std::uint8_t>(data.size() + 35));
  f.push_back(seq);
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  // Must be computed before the checksum and end bytes are added. It covers everything after the
  // start byte.
  const auto sum = checksum(std::span(f).subspan(1));
  f.push_back(sum[0]);
  f.push_back(sum[1]);
  f.push_back(kEnd);
  return f;
}

// Numbers stay within 32 to 159, so a SEQ byte never looks like one of the control bytes.
std::uint8_t next_seq(std::uint8_t seq) { return seq >= 159 ? 32 : static_cast<std::uint8_t>(seq + 1); }

// '0' means nothing to report and gives no text. The codes run on in ASCII order after '9', from
// ':' to '?'. An unlisted value still gets a text, so an error message is never left without a
// reason.
std::optional<std::string_view> device_state_text(std::uint8_t ste1) {
  switch (ste1) {
    case '0':
      return std::nullopt;
    case '1':
      return "out of paper or printer failure";
    case '2':
      return "registers overflow";
    case '3':
      return "clock failure or wrong date/time";
    case '4':
      return "a fiscal receipt is open";
    case '5':
      return "payment residue";
    case '6':
      return "a non-fiscal receipt is open";
    case '7':
      return "payment registered but receipt not closed";
    case '8':
      return "fiscal memory failure";
    case '9':
      return "wrong password";
    case ':':
      return "external display missing";
    case ';':
      return "24 hours without a Z report: print the daily report";
    case '<':
      return "printer head overheated";
    case '=':
      return "power cut during a fiscal receipt";
    case '>':
      return "electronic journal full";
    case '?':
      return "insufficient conditions";
    default:
      return "unknown device error";
  }
}

std::optional<std::string_view> command_state_text(std::uint8_t ste2) {
  switch (ste2) {
    case '0':
      return std::nullopt;
    case '1':
      return "invalid command";
    case '2':
      return "illegal command";
    case '3':
      return "daily Z report is not zeroed";
    case '4':
      return "syntax error";
    case '5':
      return "input registers overflow";
    case '6':
      return "zero input registers";
    case '7':
      return "transaction not available for correction";
    case '8':
      return "insufficient amount on hand";
    default:
      return "unknown command error";
  }
}

// Flushes after writing, because the caller waits for the answer next and bytes held in a buffer
// would never get one.
Result<void> Zfp::send(std::span<const std::uint8_t> bytes) {
  if (auto w = stream_.write_all(bytes); !w) return std::unexpected(std::move(w.error().text));
  if (auto f = stream_.flush(); !f) return std::unexpected(std::move(f.error().text));
  return {};
}

// Collects the rest of a reply whose first byte has already been read. Each byte restarts the
// silence timer, while limit_, set by command, still bounds the total time, so a slow trickle
// can't go on forever.
Result<Bytes> Zfp::read_exact(std::size_t count) {
  Bytes out;
  out.reserve(count);
  auto last = clock_.now();
  while (out.size() < count) {
    if (limit_ && clock_.now() >= *limit_) return std::unexpected(kNoReply);
    auto b = read_byte(stream_);
    if (!b) return std::unexpected(std::move(b.error()));
    if (!*b) {
      if (clock_.now() - last >= kReplySilence) return std::unexpected("Tremol stopped answering mid-reply");
      // A quiet read is not yet a failure; the loop goes on until the silence has lasted
      // kReplySilence.
      continue;
    }
    last = clock_.now();
    out.push_back(**b);
  }
  return out;
}

// Pings until the device answers with a ready status. The deadline is checked before each ping, so
// a device that stays busy ends the wait there.
Result<void> Zfp::wait_ready() {
  const auto deadline = clock_.now() + kStatusPhase;
  int silent = 0;
  for (;;) {
    if (clock_.now() >= deadline) return std::unexpected("Tremol stayed busy");
    const std::uint8_t ping = kPing;
    if (auto s = send(std::span(&ping, 1)); !s) return s;
    auto b = read_byte(stream_);
    if (!b) return std::unexpected(std::move(b.error()));
    if (!*b) {
      // The count is never reset, so silences with busy answers between them add up.
      if (++silent == kMaxSilentPings) return std::unexpected("Tremol does not answer");
      continue;
    }
    const std::uint8_t s = **b;
    if (s == 0x50) return std::unexpected("Tremol is waiting for its LAN password");
    if (s == 0x60) return std::unexpected("Tremol is busy with another connection");
    if (s == 0x70) return std::unexpected("Wrong Tremol LAN password");
    // A normal status has 4 in its upper half and flags in the lower one. The three values above
    // fall outside that range and are tested first to get their own messages.
    if ((s & 0xF0) != 0x40) {
      char text[64];
      std::snprintf(text, sizeof text, "Unexpected Tremol status byte %02X", s);
      return std::unexpected(std::string(text));
    }
    // Faults are tested before the busy flag. A status of 0x43 has both, and waiting would hide
    // the missing paper behind a later timeout message.
    if (s & 0x02) return std::unexpected("Tremol is out of paper");
    if (s & 0x04) return std::unexpected("Tremol printer head is overheated");
    if (s & 0x08) return std::unexpected("Tremol external display is missing");
    if (s & 0x01) {
      clock_.sleep_for(kBusyPause);
      continue;
    }
    return {};
  }
}

Result<std::optional<Bytes>> Zfp::command(std::uint8_t cmd, std::string_view data) {
  return command(cmd, as_bytes(data));
}

// Gives an empty optional for a clean acknowledgement, the data bytes for a data frame, and an
// error for anything that ends the exchange. Replies with another sequence number are dropped and
// the wait goes on.
Result<std::optional<Bytes>> Zfp::command(std::uint8_t cmd, std::span<const std::uint8_t> data) {
  limit_.reset();
  MARLUNE_TRY(wait_ready());

  // Advances once per command. Resends reuse the same frame, so a reply to any copy of it still
  // matches.
  seq_ = next_seq(seq_);
  if (data.size() > kMaxData) return std::unexpected("Command too long for the Tremol");
  const Bytes request = frame(seq_, cmd, data);

  MARLUNE_TRY(send(request));
  int sends = 1;
  // Starts after the frame is sent, so time spent waiting for readiness does not count. Resends do
  // not extend it.
  limit_ = clock_.now() + kCommandLimit;
  auto last = clock_.now();
  for (;;) {
    if (clock_.now() >= *limit_) return std::unexpected(kNoReply);
    auto b = read_byte(stream_);
    if (!b) return std::unexpected(std::move(b.error()));
    if (!*b) {
      if (clock_.now() - last >= kReplySilence) return std::unexpected(kNoReply);
      continue;
    }
    last = clock_.now();
    const std::uint8_t byte = **b;
    if (byte == kNak) {
      // The third refusal ends the command; the first two each lead to another send.
      if (sends == kMaxSends) return std::unexpected("Tremol refused the command frame");
      MARLUNE_TRY(send(request));
      ++sends;
      last = clock_.now();
    } else if (byte == kAck) {
      // SEQ, STE1, STE2, two checksum bytes, end byte.
      auto ack = read_exact(6);
      if (!ack) return std::unexpected(std::move(ack.error()));
      const Bytes& a = *ack;
      // The checksum covers SEQ, STE1 and STE2. It is checked before SEQ is compared, so a damaged
      // number is reported as corruption and not taken for a stale reply.
      if (a[5] != kEnd || !checksum_matches(std::span(a).first(3), a[3], a[4])) return std::unexpected(kCorrupted);
      if (a[0] != seq_) {  // a stale reply to an earlier frame
        last = clock_.now();
        continue;
      }
      if (a[1] == '0' && a[2] == '0') return std::optional<Bytes>{};
      std::string texts;
      // Either state may be '0' and adds nothing then. Code 44 gives "a fiscal receipt is open,
      // syntax error".
      for (auto t : {device_state_text(a[1]), command_state_text(a[2])}) {
        if (!t) continue;
        if (!texts.empty()) texts += ", ";
        texts += *t;
      }
      std::string error = "Tremol error ";
      error += static_cast<char>(a[1]);
      error += static_cast<char>(a[2]);
      error += ": ";
      error += texts;
      return std::unexpected(std::move(error));
    } else if (byte == kStx) {
      auto len = read_exact(1);
      if (!len) return std::unexpected(std::move(len.error()));
      const std::uint8_t n = (*len)[0];
      // This bound keeps the subtraction below from wrapping and guarantees at least three more
      // bytes: 0x21 is 33, and 33 - 30 = 3. The indexing from the end of the reply relies on that.
      if (n < 0x21) return std::unexpected(kCorrupted);
      // SEQ, CMD, DATA, two checksum bytes, end byte.
      auto rest = read_exact(static_cast<std::size_t>(n) - 30);
      if (!rest) return std::unexpected(std::move(rest.error()));
      const Bytes& r = *rest;
      // LEN 0x23 is the smallest frame with both SEQ and CMD. The values 0x21 and 0x22 are read to
      // their end and then refused.
      if (r.back() != kEnd || n < 0x23) return std::unexpected(kCorrupted);
      // LEN was read separately but belongs to the checksum, so it is put back in front; the last
      // three bytes are left out.
      Bytes covered;
      covered.reserve(r.size());
      covered.push_back(n);
      covered.insert(covered.end(), r.begin(), r.end() - 3);
      if (!checksum_matches(covered, r[r.size() - 3], r[r.size() - 2])) return std::unexpected(kCorrupted);
      if (r[0] != seq_) {
        last = clock_.now();
        continue;
      }
      // Strips SEQ and CMD from the front and the checksum and end byte from the back. For LEN
      // 0x23 the result is present but empty, unlike an acknowledgement.
      return std::optional<Bytes>{Bytes(r.begin() + 2, r.end() - 3)};
    }
    // Every other byte is ignored (it only restarted the timer).
  }
}

// Only ASCII letters are upper-cased, and the length is tested after trimming, so " b " gives 'B'
// and " ab " is refused.
Result<char> vat_class(std::string_view tax_code) {
  std::string code(marlune::base::trim(tax_code));
  for (auto& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (code.size() == 1 && code[0] >= 'A' && code[0] <= 'H') return code[0];
  return std::unexpected("Tremol VAT class must be a letter A\u2013H, not '" + code +
                         "': set the VAT groups in the printer settings");
}

// Works in three stages: check all input, make sure no receipt is open, then open, sell, pay and
// close. Refusing bad input first matters because a failure after the opening leaves a receipt
// open on the device.
Result<void> print_receipt(ReadWrite& stream, const Receipt& receipt, Clock& clock) {
  if (receipt.lines.empty()) return std::unexpected("No items to print");
  // Holds the checked class of each line at the same index, for use when the sales are sent.
  std::vector<char> classes;
  classes.reserve(receipt.lines.size());
  for (const auto& line : receipt.lines) {
    auto c = vat_class(line.tax_code);
    if (!c) return std::unexpected(std::move(c.error()));
    classes.push_back(*c);
  }
  for (const auto& p : receipt.payments) {
    if (p.mode.size() != 1 || p.mode[0] < '0' || p.mode[0] > '4')
      return std::unexpected("Tremol payment type must be 0\u20134, not '" + p.mode + "'");
  }
  // Letters and digits only. The password is joined into the open command with semicolons, so one
  // inside it would shift the later fields.
  bool password_ok = !receipt.password.empty();
  for (unsigned char c : receipt.password)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) password_ok = false;
  if (!password_ok) return std::unexpected("Invalid Tremol operator password");

  Zfp zfp(stream, clock);
  auto status = zfp.command(kStatus, std::string_view{});
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status) return std::unexpected("Tremol sent no data");
  // Bit 0x02 of the third data byte marks an open receipt. The size is tested first because the
  // byte is read by index.
  if ((*status)->size() > 2 && ((**status)[2] & 0x02))
    return std::unexpected("A fiscal receipt is already open on the Tremol: finish or cancel it on the device first");

  const std::string open = std::to_string(receipt.operator_number) + ";" + receipt.password + ";1;0;0";
  // An error up to and including this command is returned as it is; the later ones go through
  // still_open.
  MARLUNE_TRY(zfp.command(kOpenReceipt, open));

  // From here on the receipt is open on the device.
  auto still_open = [](Error error) { return std::unexpected(std::move(error) + kStillOpen); };
  for (std::size_t i = 0; i < receipt.lines.size(); ++i) {
    const Line& line = receipt.lines[i];
    std::string name = device_text(line.name, ";");
    // The name field has a fixed width: shorter names are padded with blanks and longer ones are
    // cut.
    name.resize(36, ' ');
    std::string sale =
        name + ";" + classes[i] + ";" + money_text(line.price) + "*" + short_quantity_text(line.quantity);
    // The discount goes out as a negative number, so 10 adds ",-10.00". Zero, negative and absent
    // values add nothing.
    if (line.discount_percent && *line.discount_percent > 0) sale += "," + money_text(-*line.discount_percent);
    if (auto r = zfp.command(kSale, sale); !r) return still_open(std::move(r.error()));
  }

  // Listed payments are sent one by one and then closed. With none, an amount above the total is
  // sent as a mode 0 payment so the device gets the sum actually handed over: 20 paid on 12.50
  // sends "0;0;20.00". Otherwise one command pays and closes together.
  if (!receipt.payments.empty()) {
    for (const auto& p : receipt.payments) {
      const std::string pay = p.mode + ";" + (p.mode == "0" ? "0" : "1") + ";" + money_text(p.amount);
      if (auto r = zfp.command(kPayment, pay); !r) return still_open(std::move(r.error()));
    }
    if (auto r = zfp.command(kClose, std::string_view{}); !r) return still_open(std::move(r.error()));
  } else if (receipt.amount_paid > receipt.total) {
    if (auto r = zfp.command(kPayment, "0;0;" + money_text(receipt.amount_paid)); !r)
      return still_open(std::move(r.error()));
    if (auto r = zfp.command(kClose, std::string_view{}); !r) return still_open(std::move(r.error()));
  } else {
    if (auto r = zfp.command(kPayAndClose, std::string_view{}); !r) return still_open(std::move(r.error()));
  }
  return {};
}

// Any failure, an acknowledgement without data and a blank name all give nullopt, so the caller
// can't tell them apart.
std::optional<std::string> model(ReadWrite& stream, Clock& clock) {
  Zfp zfp(stream, clock);
  auto reply = zfp.command(kModel, std::string_view{});
  if (!reply || !*reply) return std::nullopt;
  const std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>((*reply)->data()), (*reply)->size()));
  // Without a semicolon find gives npos and the whole text is kept. The name is a view into text,
  // so it is copied on return.
  const std::string_view name = marlune::base::trim(std::string_view(text).substr(0, text.find(';')));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Tells whether a matching device is present. The echo byte must come back unchanged before the
// ping is tried, and each question gets a single read, so silence means no.
bool probe(ReadWrite& stream) {
  auto ask = [&stream](std::uint8_t byte) -> std::optional<std::uint8_t> {
    if (!stream.write_all(std::span(&byte, 1)) || !stream.flush()) return std::nullopt;
    auto b = read_byte(stream);
    if (!b || !*b) return std::nullopt;
    return **b;
  };
  auto echo = ask(kEcho);
  if (!echo || *echo != kEcho) return false;
  auto status = ask(kPing);
  // Only the upper half is compared, so a printer that is busy or out of paper is still found.
  return status && (*status & 0xF0) == 0x40;
}

}  // namespace marlune::fiscal_device::zfp
