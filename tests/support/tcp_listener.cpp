/*
 * Opens a loopback TCP socket that listens once open() succeeds, so a client can connect before
 * accept() takes the connection off the kernel's queue and hands its descriptor to an FdPeer.
 */
#include "support/tcp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testkit {

std::expected<std::unique_ptr<TcpListener>, std::string> TcpListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel pick a free port at bind; getsockname then writes that port back into
  // addr, where the return below reads it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Copied before close, which may overwrite errno.
    const std::string text = std::strerror(errno);
    ::close(fd);
    return std::unexpected("listen on 127.0.0.1: " + text);
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
}

TcpListener::~TcpListener() { ::close(fd_); }

bool TcpListener::pending() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::unique_ptr<FdPeer> TcpListener::accept(std::chrono::milliseconds max_wait) {
  pollfd p{fd_, POLLIN, 0};
  // A failed poll, such as one interrupted by a signal, gives null just as a timeout does.
  if (::poll(&p, 1, static_cast<int>(max_wait.count())) <= 0) return nullptr;
  const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return nullptr;
  return std::make_unique<FdPeer>(conn);
}

}  // namespace testkit
