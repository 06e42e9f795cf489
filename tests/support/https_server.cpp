/*
 * Makes a throw-away CA and server certificate with the openssl tool, then serves HTTPS with them
 * from one background thread. start() sets up the TLS context, listening socket, wake pipe and
 * handler before it launches that thread, so serve() reads them without a lock. serve() accepts
 * one connection at a time and passes it to handle(), which does the handshake, reads and records
 * one request, calls the handler and sends its reply. The request list and the count of failed
 * handshakes are shared with the test's own thread, so both are guarded by mu_.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace testkit {

std::expected<TestPki, std::string> TestPki::make(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  TestPki p;
  p.dir = dir;
  p.ca_cert = dir / "ca.pem";
  p.ca_key = dir / "ca.key";
  p.server_cert = dir / "server.pem";
  p.server_key = dir / "server.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  // Clients reach the server by IP address, which TLS matches against the subject alternative
  // names. The temporary stream closes at the end of this statement, so the text is in the file
  // before openssl reads it.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  // The order matters: the first command writes the CA's key and self-signed certificate, the
  // second the server's key and signing request, and the third signs that request with the CA's
  // files.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       p.ca_key.string(), "-out", p.ca_cert.string(), "-days", "2", "-subj", "/CN=Marlune test CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       p.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", p.ca_cert.string(), "-CAkey", p.ca_key.string(),
       "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", p.server_cert.string()},
  };
  for (const auto& step : steps) {
    auto r = run_tool(step);
    if (r.status != 0) return std::unexpected("openssl " + step[1] + " failed: " + r.output);
  }
  std::ostringstream text;
  text << std::ifstream(p.ca_cert).rdbuf();
  p.ca_pem = text.str();
  return p;
}

std::expected<std::unique_ptr<HttpsServer>, std::string> HttpsServer::start(const TestPki& pki, Handler handler) {
  // A client that hangs up early must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // From here on an early return destroys the object, and its destructor releases whatever was set
  // up by then; the -1 and null defaults mark what was not.
  std::unique_ptr<HttpsServer> s(new HttpsServer());
  s->handler_ = std::move(handler);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return std::unexpected(std::string("SSL_CTX_new failed"));
  s->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, pki.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
    return std::unexpected(std::string("server certificate or key not usable"));

  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) return std::unexpected(std::string("socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd_, 8) != 0)
    return std::unexpected(std::string("bind/listen failed"));
  socklen_t len = sizeof addr;
  ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  // Started last, because the thread uses the members set above at once. The raw pointer stays
  // valid since the destructor joins the thread before the object goes.
  s->thread_ = std::thread([raw = s.get()] { raw->serve(); });
  return s;
}

// The thread may sit in a poll without a time-out, so a byte on the pipe wakes it. It is joined
// before the descriptors and the TLS context it uses are released; an exchange already under way
// is finished first.
HttpsServer::~HttpsServer() {
  if (thread_.joinable()) {
    const char c = 'x';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int HttpsServer::failed_handshakes() const {
  std::lock_guard lock(mu_);
  return failed_handshakes_;
}

void HttpsServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a stop wins over a client that is waiting to be
    // accepted.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stalls must not hang the test: 5 s per read or write.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which would be undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// SSL_write takes an int length, so each call is offered at most 65536 bytes and the loop carries
// on after what was taken. For example, 150000 bytes can go out as 65536, 65536 and 18928.
bool write_all(SSL* ssl, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const int n =
        SSL_write(ssl, data.data() + done, static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 16)));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

void HttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (!ssl) return;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    // Drops what the failure left in this thread's OpenSSL error queue, which later connections
    // share.
    ERR_clear_error();
    SSL_free(ssl);
    std::lock_guard lock(mu_);
    ++failed_handshakes_;
    return;
  }
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The whole buffer is searched each time, because the blank line that ends the headers may be
    // split over two reads.
    header_end = data.find("\r\n\r\n");
  }
  // The client closed, failed or stalled before its headers were complete: it gets no reply, and
  // the request is not recorded.
  if (header_end == std::string::npos) {
    SSL_free(ssl);
    return;
  }
  HttpRequest req;
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  {
    std::istringstream first(line);
    first >> req.method >> req.path;
  }
  while (std::getline(head, line)) {
    // getline splits at the line feed, so the carriage return is still at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // A repeated header keeps its last value, and a value of nothing but spaces becomes empty.
    req.headers[lower(line.substr(0, colon))] = value;
  }
  std::size_t want = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
  // The reads above may have taken in part of the body already. With header_end at 120 and 200
  // bytes read, the body begins at 124 and starts out with 76 bytes.
  req.body = data.substr(header_end + 4);
  while (req.body.size() < want) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    // Recorded before the reply goes out, so a client that has its answer can already find the
    // request in requests(). The lock ends with this block, which lets the handler call requests()
    // without a deadlock.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  const HttpReply reply = handler_(req);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  write_all(ssl, out);
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace testkit
