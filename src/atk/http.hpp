// HTTPS transport of the tax-authority link and the service's base addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::atk::http {

// An answer of the peer; an HTTP error status is still a Response.
struct Response {
  std::string body;  // empty when the body was not UTF-8 text or too large
  std::uint16_t status = 0;
};

// Shared by every onboarding and send round: implementations must be safe to
// call from several threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  // POSTs the value as compact JSON. Only a request that got no answer
  // (name resolution, connection, TLS, time-out, broken transfer) is an
  // error; every status the server answered is a Response.
  virtual Result<Response> post_json(std::string_view url, const nlohmann::json& body) = 0;
};

// Blocking HTTPS over libcurl. Server certificates are always verified,
// against the public roots compiled into the program unless other roots are
// handed in (tests bring their own CA); there is no way to switch the check
// off. https only, no redirects (a 3xx is an answer like any other), no
// client certificate, answer bodies capped at kMaxBody.
class HttpTransport final : public Transport {
 public:
  static constexpr long kConnectTimeoutMs = 5'000;
  static constexpr long kTotalTimeoutMs = 15'000;
  // Far above any answer of the service; a larger body is not read and the
  // answer keeps its status with an empty body.
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  struct Options {
    std::optional<std::string> ca_pem{};  // trust these roots instead of the built-in ones
    long connect_timeout_ms = kConnectTimeoutMs;
    long total_timeout_ms = kTotalTimeoutMs;
  };

  static Result<std::unique_ptr<HttpTransport>> create(Options options);
  // `ca_pem`: trust these roots instead of the built-in ones (tests).
  static Result<std::unique_ptr<HttpTransport>> create(std::optional<std::string> ca_pem = std::nullopt);
  ~HttpTransport() override;

  Result<Response> post_json(std::string_view url, const nlohmann::json& body) override;

 private:
  explicit HttpTransport(Options options) : options_(std::move(options)) {}
  Options options_;
};

// The public root certificates compiled into the program (PEM bundle).
std::string_view built_in_roots();

}  // namespace marlune::atk::http

namespace marlune::atk {

// The service's base addresses by environment: https origins without a
// trailing slash. The built-in ones are build settings.
struct Endpoints {
  std::string prod;
  std::string test;
};

const Endpoints& built_in_endpoints();

// The base address of "PROD" or "TEST" (exact, case-sensitive); otherwise
// "VALIDATION: unknown ATK environment {env}".
Result<std::string> base_address(const Endpoints& endpoints, std::string_view env);

}  // namespace marlune::atk
