#pragma once
// The far side of a device connection in tests (a pseudo-terminal's master,
// an accepted TCP socket): plain reads and writes with bounded waits, or a
// simulator on a thread of its own that answers what the till writes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

class FdPeer {
 public:
  // Takes ownership of fd.
  explicit FdPeer(int fd);
  ~FdPeer();
  FdPeer(const FdPeer&) = delete;
  FdPeer& operator=(const FdPeer&) = delete;

  int fd() const { return fd_; }

  // Writes every byte (false on a failure).
  bool write(std::span<const std::uint8_t> bytes);
  bool write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Reads until `count` bytes came, the peer closed, or `max_wait` passed
  // without a byte. The wait only bounds a broken test; nothing is timed.
  Bytes read(std::size_t count, std::chrono::milliseconds max_wait = std::chrono::seconds(5));
  // Reads until the peer closes (or `max_wait` passes without a byte).
  Bytes read_to_end(std::chrono::milliseconds max_wait = std::chrono::seconds(5));
  // Closes our side now.
  void close();

  // Runs `sim` on a thread: it gets each chunk the till wrote and answers
  // the bytes to send back (possibly none). Stops with stop() or the
  // destructor; received() gathers everything the till wrote meanwhile.
  using Simulator = std::function<Bytes(std::span<const std::uint8_t>)>;
  void serve(Simulator sim);
  void stop();
  Bytes received();

 private:
  void serve_loop(Simulator sim);

  int fd_;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  Bytes received_;
};

}  // namespace testkit
