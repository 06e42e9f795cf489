#pragma once
// A small HTTPS server on 127.0.0.1 (ephemeral port) standing in for the tax
// authority's service, and a throw-away certificate authority made with the
// openssl tool. One connection at a time, one request per connection.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.hpp"

namespace testkit {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  std::uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
};

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_cert, ca_key, server_cert, server_key;
  std::string ca_pem;  // the CA certificate's PEM text

  static std::expected<TestPki, std::string> make(const std::filesystem::path& dir);
};

class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  static std::expected<std::unique_ptr<HttpsServer>, std::string> start(const TestPki& pki, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string origin() const;
  // Requests read so far, in order.
  std::vector<HttpRequest> requests() const;
  // Connections whose TLS handshake failed (a client that refused us).
  int failed_handshakes() const;

 private:
  HttpsServer() = default;
  void serve();
  void handle(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  int failed_handshakes_ = 0;
  std::thread thread_;
};

}  // namespace testkit
