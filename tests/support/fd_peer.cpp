/*
 * Plays the far end of a pty or socket for a test, either directly through blocking reads and
 * writes or through a thread that passes incoming bytes to a simulator and writes back its
 * answers. The thread waits on the descriptor and a stop pipe together, so stop can wake it
 * without closing the descriptor. Received bytes are kept under a mutex for the test to inspect.
 */
#include "support/fd_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {

FdPeer::FdPeer(int fd) : fd_(fd) {}

// The thread must be joined before the descriptor closes, as it may still be polling or reading
// it.
FdPeer::~FdPeer() {
  stop();
  close();
}

bool FdPeer::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    // The five seconds apply to each wait for room, not to the whole write; false can mean that
    // part of the bytes went out.
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

Bytes FdPeer::read(std::size_t count, std::chrono::milliseconds max_wait) {
  Bytes out;
  std::uint8_t buf[4096];
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    // The wait starts afresh for each chunk, so a slow but steady sender can hold the call longer
    // than max_wait. On a timeout the bytes so far are returned.
    const int rc = ::poll(&p, 1, static_cast<int>(max_wait.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // closed (a pty master reads EIO once the other side is gone)
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The largest possible count is never reached, so reading ends on a closed peer, an error or a
// quiet spell of max_wait.
Bytes FdPeer::read_to_end(std::chrono::milliseconds max_wait) { return read(static_cast<std::size_t>(-1), max_wait); }

void FdPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FdPeer::serve(Simulator sim) {
  // Ends an earlier serving thread first; assigning to a joinable std::thread would terminate the
  // program.
  stop();
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this, sim = std::move(sim)] { serve_loop(sim); });
}

void FdPeer::serve_loop(Simulator sim) {
  std::uint8_t buf[4096];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the data, so a stop request wins even while input is waiting.
    if (p[1].revents) return;
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The till closed its side; for a pty that reads as EIO/hang-up until
      // the port is opened again, so wait for the next open or stop.
      pollfd s{stop_pipe_[0], POLLIN, 0};
      // The 10 ms wait keeps a hung-up descriptor from spinning the loop, and a stop request still
      // ends it at once.
      if (::poll(&s, 1, 10) != 0) return;
      continue;
    }
    const std::span<const std::uint8_t> chunk(buf, static_cast<std::size_t>(n));
    {
      // The lock covers just the copy, so received() never waits for the simulator or a slow
      // write.
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), chunk.begin(), chunk.end());
    }
    const Bytes answer = sim(chunk);
    if (!answer.empty() && !write(answer)) return;
  }
}

void FdPeer::stop() {
  if (thread_.joinable()) {
    const char c = 0;
    [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &c, 1);
    // Joined before the pipe is closed, because the thread polls its read end. Setting the ends to
    // -1 lets stop run again harmlessly.
    thread_.join();
  }
  for (int& fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Bytes FdPeer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace testkit
