#pragma once
// A ReadWrite that plays a script to its reader and records what is written,
// and a manual clock, so that protocol tests run without a device and
// without waiting.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal_device/stream.hpp"

namespace testkit {

// A clock that moves only when told to (or when something sleeps on it).
class ManualClock final : public marlune::fiscal_device::Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(duration d) override {
    slept_ += d;
    now_ += d;
  }
  void advance(duration d) { now_ += d; }
  // Total time spent in sleep_for.
  duration slept() const { return slept_; }

 private:
  time_point now_{};  // the epoch of steady_clock: far from any real value
  duration slept_{};
};

// Reads take the script's steps in order:
//   bytes(...)    the reader gets these bytes (over as many reads as it takes;
//                 one read never crosses into the next step);
//   silence(n)    n reads that time out (kind timed_out), each moving the
//                 attached clock on by the read time-out (1 s unless set);
//   end()         end of stream: this and every later read answers 0;
//   read_error()  one read fails with that kind and text.
// When the script runs out, reads time out (as a silent device does).
// Writes are recorded; write and flush failures can be queued too.
class ScriptedStream final : public ReadWrite {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit ScriptedStream(ManualClock* clock = nullptr, Duration read_timeout = std::chrono::seconds(1))
      : clock_(clock), read_timeout_(read_timeout) {}

  ScriptedStream& bytes(std::span<const std::uint8_t> data);
  ScriptedStream& bytes(std::initializer_list<std::uint8_t> data) {
    return bytes(std::span<const std::uint8_t>(data.begin(), data.size()));
  }
  ScriptedStream& bytes(std::string_view text) {
    return bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  ScriptedStream& silence(int reads = 1);
  ScriptedStream& end();
  ScriptedStream& read_error(IoErrorKind kind, std::string text);

  // The next write (counting from now) fails with this error; queued in order.
  ScriptedStream& fail_write(IoErrorKind kind, std::string text);
  // The next flush fails with this error; queued in order.
  ScriptedStream& fail_flush(IoErrorKind kind, std::string text);
  // At most this many bytes are taken by each write (partial writes).
  ScriptedStream& max_write(std::size_t n) {
    max_write_ = n;
    return *this;
  }

  // Called after every successful write with the bytes written; a simulator
  // can answer by adding steps to the script.
  void on_write(std::function<void(ScriptedStream&, std::span<const std::uint8_t>)> fn) { on_write_ = std::move(fn); }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<void> flush() override;

  // Everything written so far, in order.
  const std::vector<std::uint8_t>& written() const { return written_; }
  std::string written_text() const { return std::string(written_.begin(), written_.end()); }
  // One entry per successful write call.
  const std::vector<std::vector<std::uint8_t>>& writes() const { return writes_; }
  // Bytes written before each successful flush (one entry per flush).
  const std::vector<std::size_t>& flushes() const { return flushes_; }
  // Reads made so far, and steps of the script not yet consumed.
  std::size_t reads() const { return reads_; }
  bool script_done() const { return steps_.empty(); }

 private:
  struct Step {
    enum class Type { bytes, silence, end, error } type;
    std::vector<std::uint8_t> data;  // bytes: what is left to deliver
    int count = 0;                   // silence: reads left
    IoError error;
  };

  ManualClock* clock_;
  Duration read_timeout_;
  std::deque<Step> steps_;
  std::deque<IoError> write_failures_;
  std::deque<IoError> flush_failures_;
  std::size_t max_write_ = static_cast<std::size_t>(-1);
  std::function<void(ScriptedStream&, std::span<const std::uint8_t>)> on_write_;
  std::vector<std::uint8_t> written_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<std::size_t> flushes_;
  std::size_t reads_ = 0;
  bool ended_ = false;
};

}  // namespace testkit
