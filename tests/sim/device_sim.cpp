/*
 * Plays three fiscal printer protocols from the device's side, turning raw host bytes into the
 * answers a printer would send. Bytes enter through feed, which appends them to a shared queue and
 * lets the protocol's on_bytes cut complete frames from its front; an incomplete frame stays
 * queued for the next feed. A frame with a good checksum is logged, takes the next scripted fault
 * for its command, and is then answered from the simulated receipt state. One mutex guards queue,
 * faults, log and state, so a test can script and inspect a device while a peer thread serves it.
 */
#include "sim/device_sim.hpp"

#include <cmath>
#include <cstdlib>

namespace sim {

Bytes Simulator::feed(std::span<const std::uint8_t> in) {
  std::lock_guard lock(mu_);
  // Chunks need not match frames: the first half of a frame gives an empty answer here, and the
  // call that brings the rest gets the reply.
  in_.insert(in_.end(), in.begin(), in.end());
  Bytes out;
  on_bytes(in_, out);
  return out;
}

void Simulator::fault(std::uint16_t cmd, Fault f) {
  std::lock_guard lock(mu_);
  faults_[cmd].push_back(std::move(f));
}

std::vector<Logged> Simulator::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::uint16_t> Simulator::commands() const {
  std::lock_guard lock(mu_);
  std::vector<std::uint16_t> out;
  for (const auto& l : log_) out.push_back(l.cmd);
  return out;
}

bool Simulator::receipt_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void Simulator::set_receipt_open(bool open) {
  std::lock_guard lock(mu_);
  open_ = open;
}

// Takes no lock, because frame handlers call it while feed already holds the non-recursive mutex.
// A used-up queue stays in the map, hence the test for empty as well as for missing.
std::optional<Fault> Simulator::take_fault(std::uint16_t cmd) {
  auto it = faults_.find(cmd);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = std::move(it->second.front());
  it->second.pop_front();
  return f;
}

void attach(testkit::ScriptedStream& stream, Simulator& device) {
  // The device is captured by reference and must outlive the stream's use of this callback.
  stream.on_write([&device](testkit::ScriptedStream& s, std::span<const std::uint8_t> bytes) {
    const Bytes out = device.feed(bytes);
    if (!out.empty()) s.bytes(out);
  });
}

void serve(testkit::FdPeer& peer, Simulator& device) {
  peer.serve([&device](std::span<const std::uint8_t> in) { return device.feed(in); });
}

namespace {

std::string text_of(const Bytes& b, std::size_t from, std::size_t to) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The caller makes sure that at least n bytes are queued; both iterator ranges would run past the
// end otherwise.
Bytes take(std::deque<std::uint8_t>& in, std::size_t n) {
  Bytes f(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
  return f;
}

// "12.50*2" (and an optional ",-10.00") to cents, for the payment answers.
long long line_cents(const std::string& price_qty) {
  const auto star = price_qty.find('*');
  if (star == std::string::npos) return 0;
  // atof stops at the first character that can't belong to a number, so the quantity in "2,-10.00"
  // reads as 2.
  const double price = std::atof(price_qty.substr(0, star).c_str());
  const double qty = std::atof(price_qty.substr(star + 1).c_str());
  double disc = 0;
  if (auto comma = price_qty.find(',', star); comma != std::string::npos)
    disc = -std::atof(price_qty.substr(comma + 1).c_str());
  // The factor applies the percentage and converts to cents at once: "12.50*2,-10.00" gives 12.5 *
  // 2 * (100 - 10) = 2250, and without a discount 2500.
  return std::llround(price * qty * (100.0 - disc));
}

// --- Tremol ZFP --------------------------------------------------------------

std::uint8_t zfp_xor(const Bytes& b, std::size_t from, std::size_t to) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i < to; ++i) x ^= b[i];
  return x;
}

void zfp_sum(Bytes& out, std::uint8_t x, bool corrupt) {
  // Each half of the checksum becomes one byte from 0x30 to 0x3F: 0x5A is sent as 0x35 0x3A.
  // Corruption touches the second byte alone.
  out.push_back(static_cast<std::uint8_t>((x >> 4) + 0x30));
  out.push_back(static_cast<std::uint8_t>((x & 0x0F) + 0x30 + (corrupt ? 1 : 0)));
}

}  // namespace

void ZfpSim::ping_answers(std::vector<std::optional<std::uint8_t>> answers) {
  std::lock_guard lock(mu_);
  pings_.insert(pings_.end(), answers.begin(), answers.end());
}

void ZfpSim::on_bytes(std::deque<std::uint8_t>& in, Bytes& out) {
  while (!in.empty()) {
    const std::uint8_t b = in.front();
    if (b == 0x09) {
      in.pop_front();
      std::optional<std::uint8_t> status = std::uint8_t{0x40};
      // Each ping uses up one queued entry. An entry without a value means silence for that ping,
      // while an empty queue means the default 0x40.
      if (!pings_.empty()) {
        status = pings_.front();
        pings_.pop_front();
      }
      if (status) out.push_back(*status);
    } else if (b == 0x04) {
      in.pop_front();
      if (echo) out.push_back(0x04);
    } else if (b == 0x02) {
      // Returning without consuming keeps the start byte queued until the length byte arrives.
      if (in.size() < 2) return;
      const std::size_t len = in[1];
      // 35 is the length byte of a frame without data. On a smaller value just the start byte is
      // dropped, so the scan can find a real frame in the bytes behind it.
      if (len < 35) {
        in.pop_front();
        out.push_back(0x15);
        continue;
      }
      // The length byte is the data size plus 35, and seven bytes surround the data: start,
      // length, sequence, command, two checksum bytes and the terminator. With no data, 35 - 28 =
      // 7.
      const std::size_t total = len - 28;
      if (in.size() < total) return;
      frame(take(in, total), out);
    } else {
      in.pop_front();
    }
  }
}

void ZfpSim::frame(const Bytes& f, Bytes& out) {
  const std::size_t n = f.size();
  // The checksum covers the length byte through the last data byte, leaving out the start byte,
  // the checksum itself and the terminator.
  const std::uint8_t x = zfp_xor(f, 1, n - 3);
  if (f[n - 1] != 0x0A || f[n - 3] != (x >> 4) + 0x30 || f[n - 2] != (x & 0x0F) + 0x30) {
    out.push_back(0x15);
    return;
  }
  const std::uint8_t seq = f[2], cmd = f[3];
  // Logged before the fault is looked up, so a frame refused or ignored by script still appears in
  // the log; one with a bad checksum doesn't and uses up no fault.
  record(seq, cmd, text_of(f, 4, n - 3));
  const auto fault = take_fault(cmd);
  using K = Fault::Kind;
  if (fault && fault->kind == K::nak) {
    out.push_back(0x15);
    return;
  }
  if (fault && fault->kind == K::silence) return;
  const bool corrupt = fault && fault->kind == K::bad_checksum;
  // The cast wraps the stale number, so sequence 0 is answered with 0xFF.
  const std::uint8_t reply_seq = fault && fault->kind == K::stale ? static_cast<std::uint8_t>(seq - 1) : seq;

  auto ack = [&](std::uint8_t ste1, std::uint8_t ste2) {
    out.insert(out.end(), {0x06, reply_seq, ste1, ste2});
    zfp_sum(out, static_cast<std::uint8_t>(reply_seq ^ ste1 ^ ste2), corrupt);
    out.push_back(0x0A);
  };
  auto data = [&](const std::string& d) {
    // Same length rule as for incoming frames; data of up to 220 characters keeps it within one
    // byte.
    Bytes r{0x02, static_cast<std::uint8_t>(d.size() + 35), reply_seq, cmd};
    r.insert(r.end(), d.begin(), d.end());
    const std::uint8_t sum = zfp_xor(r, 1, r.size());
    zfp_sum(r, sum, corrupt);
    r.push_back(0x0A);
    out.insert(out.end(), r.begin(), r.end());
  };

  // Error and reply faults return before the switch, so a scripted answer to an opening or closing
  // command leaves the receipt state unchanged.
  if (fault && fault->kind == K::error) {
    ack(static_cast<std::uint8_t>(fault->code.at(0)), static_cast<std::uint8_t>(fault->code.at(1)));
    return;
  }
  if (fault && fault->kind == K::reply) {
    data(fault->code);
    return;
  }
  switch (cmd) {
    case 0x20:
      // The third character carries the receipt state: '2' while open, '0' otherwise.
      data(std::string("00") + (open_ ? '2' : '0') + "0000");
      break;
    case 0x21:
      data(model);
      break;
    case 0x30:
      open_ = true;
      ack('0', '0');
      break;
    case 0x36:
    case 0x38:
      open_ = false;
      ack('0', '0');
      break;
    default:
      ack('0', '0');
      break;
  }
}

// --- Datecs ISL --------------------------------------------------------------

namespace {

// Appends the 16-bit sum of the bytes from `from` to the current end, one hex digit per byte plus
// 0x30: a sum of 0x01F4 becomes 0x30 0x31 0x3F 0x34. Everything to be covered must already be in
// `out`.
void bcc4(Bytes& out, std::size_t from, bool corrupt) {
  unsigned sum = 0;
  for (std::size_t i = from; i < out.size(); ++i) sum += out[i];
  sum = (sum + (corrupt ? 1 : 0)) & 0xFFFF;
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<std::uint8_t>(((sum >> shift) & 0xF) + 0x30));
}

// Sums the bytes from `from` up to but not including `to`, then compares with the four digits at
// `at`, highest digit first.
bool bcc4_ok(const Bytes& f, std::size_t from, std::size_t to, std::size_t at) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += f[i];
  sum &= 0xFFFF;
  for (int k = 0; k < 4; ++k)
    if (f[at + static_cast<std::size_t>(k)] != ((sum >> (12 - 4 * k)) & 0xF) + 0x30) return false;
  return true;
}

}  // namespace

void IslSim::on_bytes(std::deque<std::uint8_t>& in, Bytes& out) {
  while (!in.empty()) {
    if (in.front() != 0x01) {
      in.pop_front();
      continue;
    }
    if (in.size() < 2) return;
    const std::size_t len = in[1];
    if (len < 36) {
      in.pop_front();
      out.push_back(0x15);
      continue;
    }
    // A frame without data has length byte 36 and takes ten bytes: start, length, sequence,
    // command, 0x05, four checksum digits and 0x03. Hence 36 - 26 = 10.
    const std::size_t total = len - 26;
    if (in.size() < total) return;
    frame(take(in, total), out);
  }
}

void IslSim::frame(const Bytes& f, Bytes& out) {
  const std::size_t n = f.size();
  // From the end backwards: the terminator, four checksum digits, then 0x05, which the sum
  // includes. The length check in on_bytes guarantees ten bytes, so these indexes are valid.
  if (f[n - 1] != 0x03 || f[n - 6] != 0x05 || !bcc4_ok(f, 1, n - 5, n - 5)) {
    out.push_back(0x15);
    return;
  }
  const std::uint8_t seq = f[2], cmd = f[3];
  const std::string data = text_of(f, 4, n - 6);
  record(seq, cmd, data);
  const auto fault = take_fault(cmd);
  using K = Fault::Kind;
  if (fault && fault->kind == K::nak) {
    out.push_back(0x15);
    return;
  }
  if (fault && fault->kind == K::silence) return;
  if (fault && fault->kind == K::busy) out.insert(out.end(), static_cast<std::size_t>(fault->count), 0x16);

  std::uint8_t status[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  std::string reply;
  const bool error = fault && fault->kind == K::error;
  // An error skips the command itself: receipt state and sums stay as they were and the answer has
  // no data. The code's bits are added to the 0x80 base, and a code shorter than six characters
  // leaves the remaining bytes alone.
  if (error) {
    for (std::size_t i = 0; i < 6 && i < fault->code.size(); ++i)
      status[i] |= static_cast<std::uint8_t>(fault->code[i]);
  } else {
    switch (cmd) {
      case 0x30:
        open_ = true;
        due_cents_ = paid_cents_ = 0;
        reply = "1,1";
        break;
      case 0x31: {
        const auto tab = data.find('\t');
        // The price starts two characters after the tab: "Milk\tB1.20*2" passes "1.20*2" on and
        // adds 240 cents. The size test keeps substr from throwing.
        if (tab != std::string::npos && tab + 2 <= data.size()) due_cents_ += line_cents(data.substr(tab + 2));
        break;
      }
      case 0x35: {
        // The amount starts at the third character. Data of at most one character names no amount
        // and settles whatever is still due; the max keeps an earlier overpayment.
        if (data.size() > 1) {
          paid_cents_ += std::llround(std::atof(data.substr(2).c_str()) * 100);
        } else {
          paid_cents_ = std::max(paid_cents_, due_cents_);
        }
        const long long rest = due_cents_ - paid_cents_;
        char text[32];
        // With 1250 cents due, paying 1000 answers "D2.50" and paying 1500 answers "R2.50"; an
        // exact payment gives "R0.00". The letter carries the sign, so the digits use absolute
        // values.
        std::snprintf(text, sizeof text, "%c%lld.%02lld", rest > 0 ? 'D' : 'R', std::llabs(rest) / 100,
                      std::llabs(rest) % 100);
        reply = text;
        break;
      }
      case 0x38:
      case 0x3C:
        open_ = false;
        break;
      case 0x5A:
        reply = model;
        break;
      default:
        break;
    }
    // Replaces the answer's data after the switch, so the command's effect on receipt and sums has
    // still taken place, unlike in ZfpSim.
    if (fault && fault->kind == K::reply) reply = fault->code;
  }
  // Read after the command ran, so the answer to an opening command already shows the receipt as
  // open.
  if (open_) status[2] |= 0x08;
  // last_seq_ is the number of the last frame answered in full; refused and ignored frames return
  // before it is updated.
  const std::uint8_t reply_seq = fault && fault->kind == K::stale ? last_seq_ : seq;
  last_seq_ = seq;
  // The 11 counts the bytes around the data from the length byte through 0x05: length, sequence,
  // command, 0x04, six status bytes and 0x05. The reply "1,1" gives 3 + 32 + 11 = 46.
  Bytes r{0x01, static_cast<std::uint8_t>(reply.size() + 0x20 + 11), reply_seq, cmd};
  r.insert(r.end(), reply.begin(), reply.end());
  r.push_back(0x04);
  r.insert(r.end(), status, status + 6);
  r.push_back(0x05);
  bcc4(r, 1, fault && fault->kind == K::bad_checksum);
  r.push_back(0x03);
  out.insert(out.end(), r.begin(), r.end());
}

// --- Datecs FP ---------------------------------------------------------------

void FpSim::on_bytes(std::deque<std::uint8_t>& in, Bytes& out) {
  while (!in.empty()) {
    if (in.front() != 0x01) {
      in.pop_front();
      continue;
    }
    if (in.size() < 5) return;
    unsigned len = 0;
    // Four hex digits, each sent as its value plus 0x30: 0x30 0x30 0x32 0x3A reads as 2 * 16 + 10
    // = 42, the length of a frame without data.
    for (std::size_t i = 1; i <= 4; ++i) len = len * 16 + (in[i] - 0x30u);
    if (len < 42 || len > 0xFFFF) {
      in.pop_front();
      out.push_back(0x15);
      continue;
    }
    // Such a frame takes 16 bytes: start, four length digits, sequence, four command digits, 0x05,
    // four checksum digits and the terminator.
    const std::size_t total = len - 42 + 16;
    if (in.size() < total) return;
    frame(take(in, total), out);
  }
}

void FpSim::frame(const Bytes& f, Bytes& out) {
  const std::size_t n = f.size();
  if (f[n - 1] != 0x03 || f[n - 6] != 0x05 || !bcc4_ok(f, 1, n - 5, n - 5)) {
    out.push_back(0x15);
    return;
  }
  const std::uint8_t seq = f[5];
  std::uint16_t cmd = 0;
  // The command uses the same digit coding: 0x30 0x30 0x33 0x30 is 0x30, the 48 compared below.
  for (std::size_t i = 6; i < 10; ++i) cmd = static_cast<std::uint16_t>(cmd * 16 + (f[i] - 0x30u));
  const std::string data = text_of(f, 10, n - 6);
  record(seq, cmd, data);
  const auto fault = take_fault(cmd);
  using K = Fault::Kind;
  if (fault && fault->kind == K::nak) {
    out.push_back(0x15);
    return;
  }
  if (fault && fault->kind == K::silence) return;
  if (fault && fault->kind == K::busy) out.insert(out.end(), static_cast<std::size_t>(fault->count), 0x16);

  std::string reply = "0\t";
  if (fault && fault->kind == K::error) {
    reply = fault->code + "\t";
  } else if (cmd == 48) {
    open_ = true;
    reply = "0\t1\t";
  } else if (cmd == 56) {
    open_ = false;
    reply = "0\t1\t";
  }
  // Replaces the whole answer, leading "0" field and tab included, so the script must supply those
  // itself. Opening or closing has already taken effect.
  if (fault && fault->kind == K::reply) reply = fault->code;
  const std::uint8_t reply_seq = fault && fault->kind == K::stale ? last_seq_ : seq;
  last_seq_ = seq;
  Bytes r{0x01};
  // The 9 stands for 0x04 and the eight status bytes. The plain "0\t" gives 2 + 42 + 9 = 53, or
  // 0x35, sent as 0x30 0x30 0x33 0x35.
  const unsigned len = static_cast<unsigned>(reply.size()) + 42 + 9;
  for (int shift = 12; shift >= 0; shift -= 4) r.push_back(static_cast<std::uint8_t>(((len >> shift) & 0xF) + 0x30));
  r.push_back(reply_seq);
  for (int shift = 12; shift >= 0; shift -= 4) r.push_back(static_cast<std::uint8_t>(((cmd >> shift) & 0xF) + 0x30));
  r.insert(r.end(), reply.begin(), reply.end());
  r.push_back(0x04);
  const std::uint8_t status[8] = {0x80, 0x80, static_cast<std::uint8_t>(open_ ? 0xA0 : 0x80), 0x80, 0x80, 0x80,
                                  0x80, 0x80};
  r.insert(r.end(), status, status + 8);
  r.push_back(0x05);
  bcc4(r, 1, fault && fault->kind == K::bad_checksum);
  r.push_back(0x03);
  out.insert(out.end(), r.begin(), r.end());
}

}  // namespace sim
