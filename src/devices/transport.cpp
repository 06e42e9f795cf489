/*
 * Turns a TransportArgs record into an open byte stream and runs the two generic commands on it.
 * open_transport picks the opener by the transport's name after checking that the fields this
 * transport needs are present; TCP is opened here, while serial, USB and system printers are
 * handed to their own openers. fiscal_detect stops once the stream is open, and fiscal_print
 * decodes, opens, writes and flushes in that order. A stream lives for one command, and a TCP
 * connection is closed when its stream is dropped. Failures travel back as plain texts.
 */
#include "devices/transport.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/bytes.hpp"

namespace marlune::devices {

namespace {

std::string errno_text(int err) { return IoError::from_errno(err).text; }

// One connected TCP socket with 1 s read and write time-outs.
class TcpStream final : public ReadWrite {
 public:
  // Takes over `fd`, which must be connected and have its time-outs set already; the destructor
  // closes it.
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override { ::close(fd_); }

  // Zero bytes for a non-empty buffer means the peer has closed its side. A read that waits out
  // the time-out is an error (EAGAIN) instead, so the two can be told apart by the reader.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }

  // May take only part of `buf` when the send buffer is nearly full; the count tells the caller
  // where to go on.
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    // MSG_NOSIGNAL: a peer that went away answers EPIPE instead of a signal
    // that would end the till.
    const ssize_t n = ::send(fd_, buf.data(), buf.size(), MSG_NOSIGNAL);
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }

  // Sockets have no user-space buffer of ours to push.
  IoResult<void> flush() override { return {}; }

 private:
  int fd_;
};

// Resolves the host and tries its addresses in the resolver's order until one connects. The
// descriptor belongs to this function until TcpStream takes it, so each way out before that closes
// it.
Result<Stream> open_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // An IPv6 address is written in brackets beside a port ("[::1]"); the
  // brackets are the notation's, not the address's.
  std::string name = host;
  // "[::1]" has five characters, and the three from position 1 give "::1". Restricting the lookup
  // to a numeric IPv6 address keeps "[localhost]" from being resolved as a name. "[]" passes the
  // size check and fails in the lookup with an empty name.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // EAI_SYSTEM only says that the reason is in errno; the other codes have their own texts from
    // gai_strerror.
    return std::unexpected(rc == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(rc)));
  }
  if (!found) return std::unexpected(std::string("could not resolve to any addresses"));

  int fd = -1;
  // Holds the reason of the latest failed address, which is the one reported when none of them
  // connects.
  int last_error = 0;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int rc;
    do {
      rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) break;
    // Saved before close, which may change errno.
    last_error = errno;
    ::close(fd);
    // After the loop, a negative `fd` is the sign that no address worked, so a closed descriptor
    // must not stay in it.
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(errno_text(last_error));

  const timeval one_second{1, 0};
  // Set only after connect, so the one second limits reads and writes but not the connection
  // attempt.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &one_second, sizeof one_second) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return std::make_unique<TcpStream>(fd);
}

}  // namespace

// Lowers only the letters A to Z, so the result doesn't depend on the locale: "Even" becomes
// "even". An absent or unknown value, a padded " even" included, means no parity and is not
// reported.
SerialParity serial_parity(const std::optional<std::string>& parity) {
  if (!parity) return SerialParity::none;
  std::string lower = *parity;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "odd") return SerialParity::odd;
  if (lower == "even") return SerialParity::even;
  return SerialParity::none;
}

// The required fields are checked before any opener runs, so a missing one gives its own message
// without touching a device. For TCP the host is checked first: when both are absent the answer is
// "Missing host".
Result<Stream> open_transport(const TransportArgs& args) {
  const std::string& t = args.transport;
  if (t == "serial") {
    if (!args.device) return std::unexpected(std::string("Missing device"));
    return open_serial_transport(*args.device, args.baud.value_or(9600), serial_parity(args.parity));
  }
  if (t == "tcp") {
    if (!args.host) return std::unexpected(std::string("Missing host"));
    if (!args.port) return std::unexpected(std::string("Missing port"));
    return open_tcp(*args.host, *args.port);
  }
  if (t == "usb") {
    if (!args.device) return std::unexpected(std::string("Missing USB printer"));
    return open_usb_transport(*args.device);
  }
  if (t == "system" || t == "windows") {
    if (!args.device) return std::unexpected(std::string("Missing printer"));
    return open_system_transport(*args.device);
  }
  return std::unexpected(std::string("Unsupported transport"));
}

// The opened stream is a temporary that is destroyed at the end of this expression, which frees
// the device before the answer is returned.
Result<bool> fiscal_detect(const TransportArgs& args) { return open_transport(args).has_value(); }

Result<void> fiscal_print(const TransportArgs& args, std::string_view base64) {
  auto bytes = marlune::base::base64_decode(base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto stream = open_transport(args);
  if (!stream) return std::unexpected(std::move(stream.error()));
  // A failure here can come after part of the bytes has gone out; nothing is taken back or sent
  // again.
  if (auto w = (*stream)->write_all(std::span<const std::uint8_t>(*bytes)); !w) {
    return std::unexpected(std::move(w.error().text));
  }
  if (auto f = (*stream)->flush(); !f) return std::unexpected(std::move(f.error().text));
  return {};
}

}  // namespace marlune::devices
