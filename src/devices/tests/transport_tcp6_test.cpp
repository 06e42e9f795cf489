// TCP printers addressed by an IPv6 literal in brackets, over ::1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devices/transport.hpp"

namespace {

using marlune::devices::fiscal_print;
using marlune::devices::open_transport;
using marlune::devices::TransportArgs;

// A listener on [::1] with an ephemeral port; -1 when IPv6 is unavailable.
struct Listener6 {
  // Stays or returns to -1 when any step of the constructor fails; the test checks it before using
  // `port`.
  int fd = -1;
  std::uint16_t port = 0;
  Listener6() {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // getsockname takes the buffer size in `len` and writes the address into `a`. The bind leaves
    // the port at 0, so the kernel picks a free one and only this call tells which.
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      // Marks the descriptor as gone, so the destructor doesn't close the same number a second
      // time.
      fd = -1;
      return;
    }
    port = ntohs(a.sin6_port);
  }
  ~Listener6() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(TcpTransportIpv6, BracketedLiteralReachesTheListener) {
  Listener6 l;
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  // The bare and the long spellings must reach the same listener as the bracketed one: only the
  // brackets are stripped, and the resolver reads the rest.
  for (const char* host : {"[::1]", "::1", "[0:0:0:0:0:0:0:1]"}) {
    SCOPED_TRACE(host);
    TransportArgs args{.transport = "tcp", .host = host, .port = l.port};
    // The print can finish before accept is called, because the kernel completes the connection
    // into the listen backlog and buffers the two bytes. The second fiscal_print runs only to
    // build the message of a failed assertion.
    ASSERT_TRUE(fiscal_print(args, "G0A=")) << fiscal_print(args, "G0A=").error();
    int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::uint8_t buf[8];
    ssize_t n = ::read(peer, buf, sizeof buf);
    ::close(peer);
    // G0A= decodes to two bytes, 1B 40.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 0x1B);
    EXPECT_EQ(buf[1], 0x40);
  }
}

// Inside brackets the name is looked up as a numeric IPv6 address only, so a host name, an IPv4
// address and an empty name all fail. "[::1" has no closing bracket, is passed on unchanged and
// fails as a name. The port plays no part, since no address is found to connect to.
TEST(TcpTransportIpv6, BracketsHoldOnlyAnIpv6Literal) {
  for (const char* host : {"[localhost]", "[127.0.0.1]", "[]", "[::1"}) {
    SCOPED_TRACE(host);
    TransportArgs args{.transport = "tcp", .host = host, .port = 9};
    auto r = open_transport(args);
    ASSERT_FALSE(r);
    EXPECT_FALSE(marlune::to_wire(r.error()).empty());
  }
}

}  // namespace
