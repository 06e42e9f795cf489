#pragma once
// A TCP listener on 127.0.0.1 with an ephemeral port, standing in for a
// network printer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "support/fd_peer.hpp"

namespace testkit {

class TcpListener {
 public:
  static std::expected<std::unique_ptr<TcpListener>, std::string> open();
  ~TcpListener();

  std::uint16_t port() const { return port_; }
  // Whether a connection waits to be accepted (looks, does not wait).
  bool pending() const;
  // Accepts the next connection, waiting at most `max_wait`; null if none.
  std::unique_ptr<FdPeer> accept(std::chrono::milliseconds max_wait = std::chrono::seconds(5));

 private:
  TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  std::uint16_t port_;
};

}  // namespace testkit
