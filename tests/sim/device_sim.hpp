#pragma once
// Fiscal printers for tests: each simulator speaks its protocol from the
// device's side (bytes in, bytes out), keeps a log of the command frames it
// received and plays faults scripted per command code. A simulator is
// served on a pty's or socket's far side, or answers a ScriptedStream.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/fd_peer.hpp"
#include "support/scripted_stream.hpp"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// What the device does with the next frame of a command code.
struct Fault {
  enum class Kind {
    nak,           // refuses the frame (0x15)
    silence,       // answers nothing
    bad_checksum,  // answers normally, checksum off by one
    error,         // answers with an error: `code` (see each simulator)
    busy,          // `count` SYN bytes, then the normal answer (ISL, FP)
    stale,         // answers with the previous sequence number
    reply,         // answers normally, with `code` as the answer's data
  } kind;
  std::string code;
  int count = 0;

  static Fault nak() { return {Kind::nak, {}, 0}; }
  static Fault silence() { return {Kind::silence, {}, 0}; }
  static Fault bad_checksum() { return {Kind::bad_checksum, {}, 0}; }
  static Fault error(std::string code) { return {Kind::error, std::move(code), 0}; }
  static Fault busy(int syn) { return {Kind::busy, {}, syn}; }
  static Fault stale() { return {Kind::stale, {}, 0}; }
  static Fault reply(std::string data) { return {Kind::reply, std::move(data), 0}; }
};

// One command frame as the device received it intact.
struct Logged {
  std::uint8_t seq = 0;
  std::uint16_t cmd = 0;
  std::string data;
  bool operator==(const Logged&) const = default;
};

class Simulator {
 public:
  virtual ~Simulator() = default;

  // Takes bytes from the host; answers what the device sends back.
  Bytes feed(std::span<const std::uint8_t> in);

  // The next frames of `cmd` meet these faults, one each, in order.
  void fault(std::uint16_t cmd, Fault f);
  std::vector<Logged> log() const;
  // Command codes of the log, in order.
  std::vector<std::uint16_t> commands() const;
  bool receipt_open() const;
  void set_receipt_open(bool open);

 protected:
  // Called under the lock with everything received and not yet consumed;
  // consumes what it understands from the front of `in`.
  virtual void on_bytes(std::deque<std::uint8_t>& in, Bytes& out) = 0;

  std::optional<Fault> take_fault(std::uint16_t cmd);
  void record(std::uint8_t seq, std::uint16_t cmd, std::string data) { log_.push_back({seq, cmd, std::move(data)}); }

  mutable std::mutex mu_;
  bool open_ = false;

 private:
  std::deque<std::uint8_t> in_;
  std::map<std::uint16_t, std::deque<Fault>> faults_;
  std::vector<Logged> log_;
};

// Answers the host's writes on a ScriptedStream (reads past the answers
// time out, moving the stream's manual clock).
void attach(testkit::ScriptedStream& stream, Simulator& device);

// Serves a simulator on the far side of a pty or an accepted TCP socket, on
// the peer's own thread, until the peer stops.
void serve(testkit::FdPeer& peer, Simulator& device);

// Tremol ZFP. Status pings answer the queued status bytes (none: silence),
// then 0x40. An error fault's code is the two characters STE1 STE2.
class ZfpSim final : public Simulator {
 public:
  void ping_answers(std::vector<std::optional<std::uint8_t>> answers);
  std::string model = "ZFP-SIM;01.00";
  bool echo = true;  // answers the echo test

 protected:
  void on_bytes(std::deque<std::uint8_t>& in, Bytes& out) override;

 private:
  void frame(const Bytes& f, Bytes& out);
  std::deque<std::optional<std::uint8_t>> pings_;
};

// Datecs ISL. An error fault's code is the six status bytes S0..S5, set on
// top of the normal ones. Payments are judged against the sold lines.
class IslSim final : public Simulator {
 public:
  std::string model = "DP-SIM,01.00";

 protected:
  void on_bytes(std::deque<std::uint8_t>& in, Bytes& out) override;

 private:
  void frame(const Bytes& f, Bytes& out);
  std::uint8_t last_seq_ = 0;
  long long due_cents_ = 0;
  long long paid_cents_ = 0;
};

// Datecs FP. An error fault's code is the answer's error field ("-111024").
class FpSim final : public Simulator {
 protected:
  void on_bytes(std::deque<std::uint8_t>& in, Bytes& out) override;

 private:
  void frame(const Bytes& f, Bytes& out);
  std::uint8_t last_seq_ = 0;
};

}  // namespace sim
