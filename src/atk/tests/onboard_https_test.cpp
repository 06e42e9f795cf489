// The whole link over real HTTPS on 127.0.0.1: a service of ours that checks
// our certificate request and issues the certificate with the openssl tool,
// then checks each coupon's signature with that certificate's key.
#include <fstream>
#include <sstream>

#include "atk/csr.hpp"
#include "journal/atk_onboard.hpp"
#include "send_fixture.hpp"
#include "support/https_server.hpp"
#include "support/tcp_listener.hpp"

namespace {

using namespace link_test;
using marlune::atk::http::HttpTransport;

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ostringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Binary mode keeps the DER signature bytes unchanged. The stream is a temporary that closes at
// the end of the statement, so the file is complete before openssl reads it.
void spill(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The service: verification, certificate signing by the test CA, coupons
// accepted only when their signature verifies.
class Service {
 public:
  // The folder has to exist before the first request, since writing a file does not create it.
  explicit Service(const testkit::TestPki& pki) : pki_(pki), dir_(pki.dir / "service") {
    std::filesystem::create_directories(dir_);
  }

  // The requests build on each other through files: signing leaves client.pem in the folder, and
  // the coupon check takes the public key from it. A coupon sent before any signing is therefore
  // answered with 400.
  testkit::HttpReply operator()(const testkit::HttpRequest& req) {
    // With exceptions turned off, a body that is not JSON becomes a discarded value. The
    // verification branch never looks at it.
    const auto body = json::parse(req.body, nullptr, false);
    if (req.path.starts_with("/ca/verify/"))
      return {200, R"({"business_name":"Dyqani Ë & Co","verification_code":"V-77"})"};
    if (req.path == "/ca/signcsr") {
      spill(dir_ / "request.pem", body.at("csr").get<std::string>());
      // openssl checks the request's own signature before it issues, so a request signed with the
      // wrong key ends in the 400 below, with the tool's output as the error.
      auto r = testkit::run_tool({"openssl", "x509", "-req", "-in", (dir_ / "request.pem").string(), "-CA",
                                  pki_.ca_cert.string(), "-CAkey", pki_.ca_key.string(), "-CAcreateserial", "-days",
                                  "1", "-out", (dir_ / "client.pem").string()});
      if (r.status != 0) return {400, json{{"error", r.output}}.dump()};
      // The line feed in front makes the client cope with a certificate that does not start at the
      // first character.
      return {200, json{{"signed_certificate", "\n" + slurp(dir_ / "client.pem")}}.dump()};
    }
    if (req.path == "/pos/coupon") {
      // The signature covers the characters of `details` as sent, so they are written out
      // undecoded; only the signature itself is decoded from Base64.
      spill(dir_ / "details.txt", body.at("details").get<std::string>());
      const auto sig = marlune::base::base64_decode(body.at("signature").get<std::string>()).value();
      spill(dir_ / "sig.der", std::string(sig.begin(), sig.end()));
      auto pub = testkit::run_tool({"openssl", "x509", "-in", (dir_ / "client.pem").string(), "-pubkey", "-noout",
                                    "-out", (dir_ / "pub.pem").string()});
      auto check = testkit::run_tool({"openssl", "dgst", "-sha256", "-verify", (dir_ / "pub.pem").string(),
                                      "-signature", (dir_ / "sig.der").string(), (dir_ / "details.txt").string()});
      if (pub.status != 0 || check.status != 0)
        return {400, json{{"error", "signature does not verify: " + check.output}}.dump()};
      // Counted only after openssl has confirmed the signature, so a test can tell a verified
      // coupon from one that merely got an answer.
      ++verified;
      return {200, R"({"transaction_id":4242})"};
    }
    return {404, ""};
  }

  int verified = 0;

 private:
  testkit::TestPki pki_;
  std::filesystem::path dir_;
};

class OverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testkit::TestPki::make(dir_.path() / "pki");
    ASSERT_TRUE(made) << marlune::to_wire(made.error());
    pki_ = *made;
    // Has to exist before the server starts, because the handler calls it for each request.
    service_ = std::make_unique<Service>(pki_);
    auto started = testkit::HttpsServer::start(pki_, [this](const testkit::HttpRequest& r) { return (*service_)(r); });
    ASSERT_TRUE(started) << marlune::to_wire(started.error());
    server_ = std::move(*started);
  }

  // A registered till whose link talks to `origin` with `options`.
  std::unique_ptr<marlune::journal::FiscalState> till(HttpTransport::Options options, const std::string& origin,
                                                      const std::string& folder) {
    auto secrets = std::make_unique<marlune::secrets::MemoryStore>();
    // The state takes ownership of the store. This plain pointer stays usable only while that
    // state lives, and the next call of till() points it at the new store.
    secrets_ = secrets.get();
    auto transport = HttpTransport::create(std::move(options));
    EXPECT_TRUE(transport) << marlune::to_wire(transport.error());
    auto state = std::make_unique<marlune::journal::FiscalState>(dir_.path() / folder, "0.2.0", std::move(secrets),
                                                                 std::move(*transport));
    // Both environments lead to the same origin, so the choice of TEST or PROD does not change
    // which server is reached.
    state->set_atk_endpoints_for_tests({origin, origin});
    EXPECT_TRUE(testkit::register_till(*state, key_server_, "biz", "till-1", 3));
    return state;
  }

  marlune::journal::OnboardInput input(const std::string& env = "TEST") {
    return marlune::journal::read_onboard_input(json{{"env", env},
                                                     {"businessId", 810001},
                                                     {"branchId", 12},
                                                     {"posId", 5},
                                                     {"applicationId", 77},
                                                     {"fiscalizationNo", "F-100"},
                                                     {"location", "Prizren"}})
        .value();
  }

  HttpTransport::Options trusted() {
    HttpTransport::Options o;
    o.ca_pem = pki_.ca_pem;
    return o;
  }

  // Members are destroyed in reverse order: the server goes before the service its handler uses,
  // and the directory goes last, after everything that keeps files in it.
  testkit::TempDir dir_{testkit::unique_name()};
  testkit::TestServer key_server_;
  testkit::TestPki pki_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<testkit::HttpsServer> server_;
  marlune::secrets::MemoryStore* secrets_ = nullptr;
};

TEST_F(OverHttps, OnboardThenSendASignedCoupon) {
  auto state = till(trusted(), server_->origin(), "trusted");
  auto status = state->atk_onboard("biz", input());
  ASSERT_TRUE(status) << marlune::to_wire(status.error());
  EXPECT_TRUE(status->onboarded);

  // The certificate the CA issued from our request carries our client key.
  auto cert =
      state->with_store("biz", [](marlune::journal::store::FiscalStore& s) { return s.meta("atk.certificate"); });
  // with_store wraps the callback's own result, so this checks the access to the store, then the
  // read, then whether a value is stored at all.
  ASSERT_TRUE(cert && *cert && **cert);
  auto key = state->atk_key("biz");
  ASSERT_TRUE(key && *key);
  EXPECT_TRUE(marlune::atk::csr::certificate_matches(***cert, **key).value());
  // RFC 2253 prints the subject backwards, so the common name comes first although the request
  // starts with the country; -esc_msb leaves the Ë readable.
  auto subject = testkit::run_tool({"openssl", "x509", "-in", (pki_.dir / "service" / "client.pem").string(), "-noout",
                                    "-subject", "-nameopt", "RFC2253,-esc_msb"});
  // The name comes from the service's verification answer and the numbers from input(): business
  // 810001 as O, till 5 as OU and branch 12 as L.
  EXPECT_NE(subject.output.find("CN=Dyqani Ë & Co,L=12,OU=5,O=810001,C=RKS"), std::string::npos) << subject.output;

  // A sale's coupon reaches the service, which checks its signature.
  auto draft = marlune::journal::sale::read_draft(sale_draft("r-1", 480)).value();
  auto sale = marlune::journal::fiscal_commit_sale(*state, "biz", draft);
  ASSERT_TRUE(sale) << marlune::to_wire(sale.error());
  auto round = state->atk_send_pending("biz", 5, false);
  ASSERT_TRUE(round) << marlune::to_wire(round.error());
  // Only the first count is set: one coupon went through and neither flag was raised.
  EXPECT_EQ(*round, (marlune::journal::SendResult{1, 0, 0, 0, false, false}));
  EXPECT_EQ(service_->verified, 1);
  auto coupon = state->atk_coupon("biz", sale->seq);
  ASSERT_TRUE(coupon && *coupon);
  // The service answers with the number 4242, but the coupon reports it as text.
  EXPECT_EQ((*coupon)->to_json().at("transactionId"), "4242");
}

TEST_F(OverHttps, UntrustedOrSilentServiceIsOffline) {
  // The public roots do not know the test CA.
  auto untrusted = till({}, server_->origin(), "untrusted");
  auto r = untrusted->atk_onboard("biz", input());
  ASSERT_FALSE(r);
  EXPECT_TRUE(marlune::to_wire(r.error()).starts_with("ATK_OFFLINE: ")) << marlune::to_wire(r.error());
  EXPECT_NE(marlune::to_wire(r.error()).find("certificate"), std::string::npos) << marlune::to_wire(r.error());
  EXPECT_TRUE(server_->requests().empty());

  // A service that takes the connection and never answers: the request
  // ends at its time-out and the round stops with the coupon pending.
  auto silent = testkit::TcpListener::open();
  ASSERT_TRUE(silent) << marlune::to_wire(silent.error());
  auto options = trusted();
  // The CA is the right one here, so only the time limits can end the request; they also keep the
  // test short.
  options.connect_timeout_ms = 200;
  options.total_timeout_ms = 300;
  auto state = till(options, "https://127.0.0.1:" + std::to_string((*silent)->port()), "silent");
  EXPECT_TRUE(marlune::to_wire(state->atk_onboard("biz", input()).error()).starts_with("ATK_OFFLINE: "));

  // Onboarded earlier (settings, start point and key as onboarding leaves
  // them), now offline.
  const marlune::atk::coupon::Config config{"TEST", 810001, 12, 5, 77, "Shop", "Prizren", "C", "CP", "TT"};
  // Goes into the store of the till made last, the one facing the silent service. A fresh key will
  // do, since no one on the other side ever checks a signature made with it.
  secrets_->put_raw("atk-key:biz",
                    marlune::base::base64_encode(fiscal_core::sig::TillKey::generate().to_pkcs8_der().value()));
  auto stored = state->with_store("biz", [&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
    if (auto r = s.set_meta("atk.fromSeq", "1"); !r) return std::unexpected(r.error());
    if (auto r = s.set_meta("atk.config", marlune::atk::coupon::config_text(config)); !r)
      return std::unexpected(r.error());
    return 0;
  });
  // `*stored` is the callback's own result, so this asks whether both writes succeeded and does
  // not test the returned 0.
  ASSERT_TRUE(stored && *stored);
  auto draft = marlune::journal::sale::read_draft(sale_draft("r-2", 300)).value();
  ASSERT_TRUE(marlune::journal::fiscal_commit_sale(*state, "biz", draft));
  auto round = state->atk_send_pending("biz", 5, false);
  ASSERT_TRUE(round) << marlune::to_wire(round.error());
  // Being offline is not an error of the round: it returns normally, with the coupon in the third
  // count instead of the first and the first flag set.
  EXPECT_EQ(*round, (marlune::journal::SendResult{0, 0, 1, 0, true, false}));
}

}  // namespace
