// The HTTPS transport against a real TLS server of ours on 127.0.0.1 with a
// throw-away CA.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "atk/http.hpp"
#include "support/https_server.hpp"
#include "support/tcp_listener.hpp"
#include "tools.hpp"

namespace {

using marlune::atk::http::HttpTransport;
using nlohmann::json;

// Gives each test its own CA and a running server. The handler returns `reply` as it stands when a
// request arrives, so a test sets it before posting and can change it between posts.
class HttpsTransport : public ::testing::Test {
 protected:
  atk_test::TempDir dir;
  testkit::TestPki pki;
  std::unique_ptr<testkit::HttpsServer> server;
  testkit::HttpReply reply;

  // A fatal failure here keeps the test body from running, so the tests can use `pki` and `server`
  // without checking them again.
  void SetUp() override {
    auto made = testkit::TestPki::make(dir.path / "pki");
    ASSERT_TRUE(made) << marlune::to_wire(made.error());
    pki = *made;
    auto started = testkit::HttpsServer::start(pki, [this](const testkit::HttpRequest&) { return reply; });
    ASSERT_TRUE(started) << marlune::to_wire(started.error());
    server = std::move(*started);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed creation is
  // recorded and gives null.
  std::unique_ptr<HttpTransport> transport(std::optional<std::string> ca) {
    auto t = HttpTransport::create(std::move(ca));
    EXPECT_TRUE(t) << marlune::to_wire(t.error());
    return t ? std::move(*t) : nullptr;
  }
};

TEST_F(HttpsTransport, PostsCompactJsonAndAnswersEveryStatus) {
  auto t = transport(pki.ca_pem);
  const json body = {{"signature", "c2ln"}, {"details", "ZGV0"}, {"n", 1}};
  // Every answered status is a response, the body read whole; a redirect is
  // not followed.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {{200, R"({"transaction_id":17})"},
                                                                    {201, ""},
                                                                    {204, ""},
                                                                    {302, "moved"},
                                                                    {404, "not here"},
                                                                    {429, R"({"error":"slow down"})"},
                                                                    {500, "<html>oops</html>"}};
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(status);
    reply = {status, text};
    // The target is this same server, so a client that followed the redirect would leave a second
    // request and break the count of before + 1 below.
    if (status == 302) reply.headers.push_back({"Location", server->origin() + "/elsewhere"});
    const auto before = server->requests().size();
    auto r = t->post_json(server->origin() + "/pos/coupon", body);
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, status == 204 ? "" : text);
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "POST");
    EXPECT_EQ(seen.back().path, "/pos/coupon");
    EXPECT_EQ(seen.back().headers.at("content-type"), "application/json");
    // The JSON library keeps object keys sorted, so "signature", written first above, arrives
    // last, and the compact form has no spaces.
    EXPECT_EQ(seen.back().body, R"({"details":"ZGV0","n":1,"signature":"c2ln"})");
  }
}

TEST_F(HttpsTransport, BodyThatIsNotTextOrTooLargeKeepsTheStatus) {
  auto t = transport(pki.ca_pem);
  // Bytes that cannot occur in UTF-8, a lead byte cut off from its continuation, and one byte more
  // than the limit. Each must give an empty body with the status kept, not a transport error.
  const std::vector<std::string> bodies = {std::string("\xff\xfe{}", 4), std::string("ok \xc3", 4),
                                           std::string(HttpTransport::kMaxBody + 1, 'a')};
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.size());
    reply = {422, b};
    auto r = t->post_json(server->origin() + "/x", json::object());
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(r->body, "");
  }
  // A body of exactly kMaxBody bytes is still delivered whole, so the limit is inclusive.
  reply = {200, std::string(HttpTransport::kMaxBody, 'b')};
  auto r = t->post_json(server->origin() + "/x", json::object());
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  EXPECT_EQ(r->body.size(), HttpTransport::kMaxBody);
}

TEST_F(HttpsTransport, UntrustedServerIsATransportError) {
  auto other = testkit::TestPki::make(dir.path / "other");
  ASSERT_TRUE(other) << marlune::to_wire(other.error());
  // The built-in public roots, and a CA that did not issue the server's
  // certificate: both refuse the server before anything is sent.
  std::vector<std::unique_ptr<HttpTransport>> clients;
  clients.push_back(transport(std::nullopt));
  clients.push_back(transport(other->ca_pem));
  for (auto& t : clients) {
    auto r = t->post_json(server->origin() + "/ca/signcsr", json::object());
    ASSERT_FALSE(r);
    EXPECT_NE(marlune::to_wire(r.error()).find("certificate"), std::string::npos) << marlune::to_wire(r.error());
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTransport, OnlyHttpsIsSpoken) {
  auto t = transport(pki.ca_pem);
  // The port belongs to the running server, so the refusal cannot come from a closed port; the
  // empty request list shows that nothing got through.
  auto r = t->post_json("http://127.0.0.1:" + std::to_string(server->port()) + "/pos/coupon", json::object());
  ASSERT_FALSE(r);
  EXPECT_FALSE(marlune::to_wire(r.error()).empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTransport, SilentServerRunsIntoTheTimeOut) {
  // A listener that never accepts: the connection is made by the kernel and
  // the TLS handshake never answered.
  auto silent = testkit::TcpListener::open();
  ASSERT_TRUE(silent) << marlune::to_wire(silent.error());
  // The limits are kept short so that the test ends in well under a second, and the connect limit
  // lies below the total one.
  HttpTransport::Options options;
  options.ca_pem = pki.ca_pem;
  options.connect_timeout_ms = 200;
  options.total_timeout_ms = 300;
  auto t = HttpTransport::create(options);
  ASSERT_TRUE(t) << marlune::to_wire(t.error());
  auto r = (*t)->post_json("https://127.0.0.1:" + std::to_string((*silent)->port()) + "/pos/coupon", json::object());
  ASSERT_FALSE(r);
  std::string text = marlune::to_wire(r.error());
  // Either wording is accepted in any letter case. The cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos) << text;
}

// One transport serves four threads at the same time. `reply` is set before they start and left
// alone until they are joined, so the handler only reads it meanwhile.
TEST_F(HttpsTransport, SharedBetweenThreads) {
  auto t = transport(pki.ca_pem);
  reply = {200, "{}"};
  std::vector<std::thread> threads;
  // Atomic because all four threads add to it; 4 threads with 3 posts each must bring it to 12.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k)
        if (auto r = t->post_json(server->origin() + "/pos/coupon", json{{"k", k}}); r && r->status == 200) ++ok;
    });
  // The threads hold references to locals of this test, so they must end before the count is read
  // and the locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 12);
}

TEST(AtkEndpoints, EnvironmentNamesAreExact) {
  const marlune::atk::Endpoints e{"https://prod.example", "https://test.example"};
  EXPECT_EQ(marlune::atk::base_address(e, "PROD").value(), "https://prod.example");
  EXPECT_EQ(marlune::atk::base_address(e, "TEST").value(), "https://test.example");
  // Names are neither trimmed nor matched without regard to case, and the error repeats the name
  // as given: "Test" ends the message with "environment Test".
  for (std::string env : {"prod", "Test", "", " PROD"})
    EXPECT_EQ(marlune::atk::base_address(e, env).error(), "VALIDATION: unknown ATK environment " + env);
  // The transport refuses plain http, so a built-in address without https could not be used.
  EXPECT_TRUE(marlune::atk::built_in_endpoints().prod.starts_with("https://"));
  EXPECT_NE(marlune::atk::http::built_in_roots().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

}  // namespace
