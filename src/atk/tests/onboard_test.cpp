// Onboarding against a scripted service: the checks of the input, every
// error of the two requests, the bodies byte for byte, what is stored, and
// onboarding again into the same or another environment.
#include <fmt/format.h>

#include <future>

#include "base/text.hpp"
#include "bridge/commands.hpp"
#include "journal/atk_onboard.hpp"
#include "send_fixture.hpp"

namespace {

using namespace link_test;

// A null in `changes` removes the field, and any other value replaces or adds one, so {"location",
// nullptr} is how a case gets a missing field. The blanks around the fiscalization number and the
// town matter: later tests expect "FN-1" in the request and "Prishtina" in the stored settings.
json input(json changes = json::object()) {
  json in = {{"env", "TEST"},
             {"businessId", 1},
             {"branchId", 2},
             {"posId", 3},
             {"applicationId", 4},
             {"fiscalizationNo", "  FN-1 "},
             {"location", "  Prishtina  "}};
  for (auto& [k, v] : changes.items()) {
    if (v.is_null())
      in.erase(k);
    else
      in[k] = v;
  }
  return in;
}

// Any HTTP status makes an Answer that holds a value. A request that got no response is written as
// std::unexpected instead, and that difference separates ATK_OFFLINE from ATK_VERIFY and ATK_SIGN.
Answer reply(std::uint16_t status, std::string body) { return Response{std::move(body), status}; }

// The content goes in unchecked, so a case can put "M!IB" between correct markers and reach the
// decoding step behind the marker check.
std::string pem(std::string_view label, std::string_view base64) {
  return fmt::format("-----BEGIN {0}-----\n{1}\n-----END {0}-----\n", label, base64);
}

class Onboarding : public LinkTest {
 protected:
  // Errors of the reader get the prefix "reader: ", which lets the expected texts show whether the
  // input failed while being decoded or later in atk_onboard. After a reader error state_ is not
  // touched.
  marlune::Result<marlune::journal::AtkStatus> onboard(const json& in, const std::string& id = "biz") {
    auto read = marlune::journal::read_onboard_input(in);
    if (!read) return std::unexpected("reader: " + marlune::to_wire(read.error()));
    return state_->atk_onboard(id, *read);
  }

  // A "certificate" that carries the client key kept under `account`, as
  // the service's would.
  std::string certificate_for(const std::string& account) {
    // The secret is the base64 of a PKCS#8 private key, and only its public half (SPKI) goes into
    // the PEM. An account with nothing stored gives plain text, so the test fails in a comparison
    // or in signing and not by an exception from an empty optional.
    auto text = secrets_->get(account).value();
    if (!text) return "no key";
    auto key = fiscal_core::sig::TillKey::from_pkcs8_der(marlune::base::base64_decode(*text).value()).value();
    return pem("CERTIFICATE", marlune::base::base64_encode(key.spki_der()));
  }
  // The account name ends in the business id, so this fits only onboardings under the default id
  // "biz".
  std::string certificate_for_pending_key() { return certificate_for("atk-key-pending:biz"); }

  // The service accepts: verification, then a certificate for the request's key.
  void accept(json verification_code = 12345) {
    // The certificate is built when the signing request arrives, not when accept() is called: on a
    // first onboarding the pending key does not exist before then. The code is captured by value
    // because the hook outlives this call. The blanks around the name and the line breaks around
    // the certificate have to be gone from what is stored.
    transport_->hook([this, verification_code](const ScriptedTransport::Call& call) -> Answer {
      // Every other URL gets the certificate answer, coupons included, so a test has to replace
      // this hook before it sends any.
      if (call.url.find("/ca/verify/") != std::string::npos)
        return reply(200, json{{"business_name", "  Shop Ë  "}, {"verification_code", verification_code}}.dump());
      return reply(200, json{{"signed_certificate", "\n\n" + certificate_for_pending_key() + "\n"}}.dump());
    });
  }

  // Goes by the stored settings alone; the tests check the two key accounts separately.
  bool onboarded() { return meta("atk.config").has_value(); }
};

// The first case has two faults and expects the environment's message, so the environment is
// checked before the town. Its name must match exactly: lower case and a trailing blank are both
// refused. Text fields that hold only blanks or tabs count as empty.
TEST_F(Onboarding, InputIsCheckedBeforeAnythingElse) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"env", "test"}, {"location", ""}}, "VALIDATION: unknown ATK environment test"},
      {{{"env", "PROD "}}, "VALIDATION: unknown ATK environment PROD "},
      // The link's settings are checked as settings_test.cpp checks them:
      // its first and its last check stand for the rest.
      {{{"location", "   "}}, "VALIDATION: the town of the point of sale is required (60 characters at most)"},
      {{{"itemType", "A1"}}, "VALIDATION: A1 is not an ATK category code"},
      {{{"applicationId", 0}},
       "VALIDATION: the NUI, unit number, POS number, application code and fiscalization number are required"},
      {{{"fiscalizationNo", " \t "}},
       "VALIDATION: the NUI, unit number, POS number, application code and fiscalization number are required"},
      {{{"location", nullptr}}, "reader: missing field `location`"},
      {{{"businessId", -1}}, "reader: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [changes, error] : cases) {
    SCOPED_TRACE(changes.dump());
    auto r = onboard(input(changes));
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), error);
  }
  // With good input the business id decides: one without a till and one that is no valid id have
  // different errors.
  EXPECT_EQ(onboard(input(), "nobody").error(), "NOT_REGISTERED");
  EXPECT_EQ(onboard(input(), "no good").error(), "invalid business id");
  // The calls are not cleared anywhere in this test, so a request made by any case above would
  // show here.
  EXPECT_TRUE(transport_->calls().empty());
  EXPECT_FALSE(secrets_->contains("atk-key-pending:biz"));
}

// Each case runs a whole onboarding. The service's own error text wins even over status 200 and an
// otherwise complete answer; without a usable text the message falls back to the HTTP status or
// names what the answer lacks.
TEST_F(Onboarding, EveryRefusalOfTheServiceHasItsText) {
  // A well-formed key that is not the till's: the last case passes the PEM and base64 steps and
  // fails only when the keys are compared.
  auto other_key = fiscal_core::sig::TillKey::generate();
  // Passes verification, so the cases that use it get as far as signing.
  const std::string good_check = R"({"business_name":"Shop","verification_code":"V1"})";
  struct Case {
    Answer check;
    std::optional<Answer> sign;  // none: signing is not reached
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::unexpected(std::string("Could not resolve host")), {}, "ATK_OFFLINE: Could not resolve host"},
      {reply(500, R"({"error":"down for maintenance"})"), {}, "ATK_VERIFY: down for maintenance"},
      {reply(403, ""), {}, "ATK_VERIFY: HTTP 403"},
      {reply(404, "{}"), {}, "ATK_VERIFY: HTTP 404"},
      {reply(200, R"({"error":"wrong fiscalization number","business_name":"Shop","verification_code":1})"),
       {},
       "ATK_VERIFY: wrong fiscalization number"},
      {reply(200, "welcome"), {}, "ATK_VERIFY: no business name in the answer"},
      {reply(200, R"({"business_name":"  ","verification_code":1})"), {}, "ATK_VERIFY: no business name in the answer"},
      {reply(200, R"({"business_name":7,"verification_code":1})"), {}, "ATK_VERIFY: no business name in the answer"},
      {reply(200, R"({"business_name":"Shop"})"), {}, "ATK_VERIFY: no verification code in the answer"},
      {reply(200, R"({"business_name":"Shop","verification_code":" "})"),
       {},
       "ATK_VERIFY: no verification code in the answer"},
      {reply(200, R"({"business_name":"Shop","verification_code":true})"),
       {},
       "ATK_VERIFY: no verification code in the answer"},
      {reply(200, good_check), std::unexpected(std::string("Operation timed out")), "ATK_OFFLINE: Operation timed out"},
      {reply(200, good_check), reply(400, R"({"error":{"message":"bad request"}})"), "ATK_SIGN: bad request"},
      {reply(200, good_check), reply(502, " "), "ATK_SIGN: HTTP 502"},
      {reply(200, good_check), reply(200, "{}"), "ATK_SIGN: HTTP 200"},
      {reply(200, good_check), reply(200, R"({"signed_certificate":"  "})"), "ATK_SIGN: HTTP 200"},
      {reply(200, good_check), reply(200, R"({"signed_certificate":"MIIB"})"), "ATK_SIGN: not a PEM document"},
      {reply(200, good_check), reply(200, json{{"signed_certificate", pem("CERTIFICATE", "M!IB")}}.dump()),
       "ATK_SIGN: invalid PEM document"},
      {reply(200, good_check),
       reply(
           200,
           json{{"signed_certificate", pem("CERTIFICATE", marlune::base::base64_encode(other_key.spki_der()))}}.dump()),
       "ATK_SIGN: the certificate is not for this till's key"},
  };
  // Both live outside the loop, because the values of the first attempt are compared with those of
  // all later ones.
  std::optional<std::string> first_csr;
  std::optional<std::string> pending;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    transport_->clear();
    // The script holds only the answers the case should use up, one or two.
    std::vector<Answer> script{c.check};
    if (c.sign) script.push_back(*c.sign);
    transport_->script(script);
    auto r = onboard(input());
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.error);
    const auto calls = transport_->calls();
    // A refused verification must end the attempt before signing, and a failed request must not be
    // repeated.
    ASSERT_EQ(calls.size(), c.sign ? 2u : 1u);
    EXPECT_FALSE(onboarded());
    EXPECT_FALSE(secrets_->contains("atk-key:biz"));
    // One pending key, made before the first request and kept across
    // attempts: every request is for the same public key.
    auto now = secrets_->get("atk-key-pending:biz").value();
    ASSERT_TRUE(now);
    if (!pending) pending = now;
    EXPECT_EQ(now, pending);
    if (c.sign) {
      // The whole CSR text is compared, not just the key in it. Anything random or time-dependent
      // in building it would fail here.
      const auto csr = calls[1].body.at("csr").get<std::string>();
      if (!first_csr) first_csr = csr;
      EXPECT_EQ(csr, *first_csr);
    }
  }
  // Only a completed onboarding writes to the log; refusals reach the caller and leave no row.
  EXPECT_TRUE(log().empty());
}

// Onboards five times in a row into the same environment. That is allowed because the one sale was
// made before the first onboarding and so has no coupon waiting to be sent.
TEST_F(Onboarding, RequestsAreCompactSortedJsonAndTheLinkIsStored) {
  sell();  // entry 2, before onboarding
  struct Case {
    json code;
    std::string sign_tail;  // the body's end after "pos_id"
  };
  // The code is sent back exactly as it came, blanks included. `verification_no` is added only
  // when the trimmed code reads as an unsigned 64-bit number: " 0042 " gives 42 and "+7" gives 7,
  // while "AB12" and 18446744073709551616, which is 2^64 and one too many, give no field.
  const std::vector<Case> cases = {
      {12345, R"("verification_code":12345,"verification_no":12345})"},
      {"AB12", R"("verification_code":"AB12"})"},
      {" 0042 ", R"("verification_code":" 0042 ","verification_no":42})"},
      {"+7", R"("verification_code":"+7","verification_no":7})"},
      {"18446744073709551616", R"("verification_code":"18446744073709551616"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.dump());
    transport_->clear();
    accept(c.code);
    auto r = onboard(input({{"zeroGroup", "A"}, {"itemType", "ABC"}}));
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    EXPECT_TRUE(r->onboarded);
    const auto calls = transport_->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Verification carries the business number in the URL and not in the body; the signing request
    // has it the other way round.
    EXPECT_EQ(calls[0].url, "https://test.test/ca/verify/1");
    EXPECT_EQ(calls[0].body.dump(), R"({"application_id":4,"branch_id":2,"fiscalization_no":"FN-1","pos_id":3})");
    EXPECT_EQ(calls[1].url, "https://test.test/ca/signcsr");
    const auto csr = calls[1].body.at("csr").get<std::string>();
    EXPECT_TRUE(csr.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
    // The CSR holds a key made during onboarding, so its text can't be written down here. It is
    // taken from the body and quoted again with its line breaks escaped; everything around it is
    // fixed.
    EXPECT_EQ(calls[1].body.dump(),
              R"({"application_id":4,"branch_id":2,"business_id":1,"business_name":"Shop Ë","csr":)" +
                  json(csr).dump() + R"(,"pos_id":3,)" + c.sign_tail);
  }
  // What the last onboarding left.
  EXPECT_EQ(meta("atk.config"),
            R"({"env":"TEST","businessId":1,"branchId":2,"posId":3,"applicationId":4,"businessName":"Shop Ë",)"
            R"("location":"Prishtina","zeroGroup":"A","unit":"CP","itemType":"ABC"})");
  // Built from the key in its final account, so equality also proves that the stored key and the
  // stored certificate belong together.
  EXPECT_EQ(meta("atk.certificate"), marlune::base::trim(certificate_for("atk-key:biz")));
  // Entry 2, the sale made before onboarding, was the last one in the journal. Coupons begin after
  // this entry, so that sale never gets one.
  EXPECT_EQ(meta("atk.fromSeq"), "2");
  EXPECT_EQ(meta("atk.scannedSeq"), "2");
  EXPECT_FALSE(secrets_->contains("atk-key-pending:biz"));
  const auto events = log();
  ASSERT_EQ(events.size(), cases.size());
  EXPECT_EQ(events.back().event, "ONBOARDED");
  // The environment, then branch, business and POS number: 2, 1 and 3 from input().
  EXPECT_EQ(events.back().detail, "TEST 2-1-3");
  EXPECT_EQ(events.back().coupon_id, std::nullopt);
}

// Open coupons block a new onboarding into the same environment, and they also block leaving PROD,
// whereas leaving TEST drops them. The start point stays within one environment and moves when the
// environment changes.
TEST_F(Onboarding, AgainIntoTheSameOrAnotherEnvironment) {
  accept();
  ASSERT_TRUE(onboard(input()));
  sell();
  sell();  // two open TEST coupons (entries 2 and 3)
  const auto pending_text = "ATK_PENDING: coupons are still waiting to be sent; send them before onboarding again";
  // clear() forgets the recorded calls but leaves the hook of accept() in force. The refusal below
  // is therefore the till's own, and the PROD onboarding after it still gets its answers.
  transport_->clear();
  EXPECT_EQ(onboard(input()).error(), pending_text);
  EXPECT_TRUE(transport_->calls().empty());

  // Into PROD: the open TEST coupons are set aside, the start point moves.
  ASSERT_TRUE(onboard(input({{"env", "PROD"}})));
  EXPECT_EQ(transport_->calls().front().url, "https://prod.test/ca/verify/1");
  for (const auto& c : coupons()) EXPECT_EQ(c.status, "DROPPED");
  // The second of the two sales, entry 3, is the journal's end at this moment.
  EXPECT_EQ(meta("atk.fromSeq"), "3");
  EXPECT_EQ(meta("atk.scannedSeq"), "3");

  // A PROD coupon still open: leaving PROD is refused like the same
  // environment, since its sale would never reach the authority.
  sell();  // entry 4
  transport_->clear();
  EXPECT_EQ(onboard(input({{"env", "TEST"}})).error(), pending_text);
  EXPECT_EQ(onboard(input({{"env", "PROD"}})).error(), pending_text);
  EXPECT_TRUE(transport_->calls().empty());
  // The hook of accept() would answer a coupon with a certificate, so it has to go before anything
  // is sent.
  transport_->hook(nullptr);
  // One and not three: the two dropped TEST coupons stay out of the sending.
  ASSERT_EQ(state_->atk_send_pending("biz", 5, false).value().sent, 1u);

  // Everything sent: the same environment keeps its start point.
  sell();  // entry 5
  ASSERT_EQ(state_->atk_send_pending("biz", 5, false).value().sent, 1u);
  accept();
  // A changed POS number alone does not count as another environment. The start point stays at 3,
  // and the coupon already sent keeps its status.
  ASSERT_TRUE(onboard(input({{"env", "PROD"}, {"posId", 9}})));
  EXPECT_EQ(meta("atk.fromSeq"), "3");
  EXPECT_EQ(coupons().back().status, "SENT");
  // And another environment moves it to the journal's end.
  ASSERT_TRUE(onboard(input({{"env", "TEST"}})));
  EXPECT_EQ(meta("atk.fromSeq"), "5");
}

// Fails at the latest point, after the service has issued a new certificate. The old settings and
// certificate are still stored then, so the old key has to be back as well: a new key beside the
// old certificate would be a pair that doesn't match.
TEST_F(Onboarding, BusinessGoneBeforeTheSettingsAreWritten) {
  accept();
  ASSERT_TRUE(onboard(input()));
  // Read before the second attempt, which works with a new pending key because the first success
  // removed the old one.
  const auto accepted = secrets_->get("atk-key:biz").value();
  // The till's journal loses its identity while the certificate is signed.
  transport_->hook([this](const ScriptedTransport::Call& call) -> Answer {
    if (call.url.find("/ca/verify/") != std::string::npos)
      return reply(200, R"({"business_name":"Shop","verification_code":1})");
    // Deleting the row here, inside the second request, lets the checks made before the requests
    // pass first. The certificate that follows is for the right key, so the error can only come
    // from the later step.
    store([](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      if (auto r = marlune::journal::store::sql::exec(s.handle(), "DELETE FROM meta WHERE k = 'tillId'"); !r)
        return std::unexpected(r.error());
      return 0;
    });
    return reply(200, json{{"signed_certificate", certificate_for_pending_key()}}.dump());
  });
  EXPECT_EQ(onboard(input({{"env", "PROD"}})).error(), "NOT_REGISTERED");
  // The accepted key is the one that matches the stored certificate again.
  EXPECT_EQ(secrets_->get("atk-key:biz").value(), accepted);
}

}  // namespace

// The two commands as the page calls them: decoded, run as tasks, answered
// as JSON.
namespace {

using namespace link_test;

class LinkCommands : public LinkTest {
 protected:
  // The callback holds a reference to the promise on this stack, so the function must wait for the
  // answer before it returns. A command that never answers would hang the test.
  marlune::bridge::Answer call(marlune::bridge::Dispatcher& d, std::string_view cmd, const json& args) {
    std::promise<marlune::bridge::Answer> done;
    auto answer = done.get_future();
    d.invoke(cmd, args, [&done](marlune::bridge::Answer a) { done.set_value(std::move(a)); });
    return answer.get();
  }
};

TEST_F(LinkCommands, OnboardAndSendThroughTheDispatcher) {
  // The fixture owns the state, so the shared pointer gets a deleter that does nothing; the usual
  // one would destroy the object a second time.
  std::shared_ptr<marlune::journal::FiscalState> shared(state_.get(), [](marlune::journal::FiscalState*) {});
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({shared, dir_.path(), dir_.path() / "logs"}), 2);

  EXPECT_EQ(call(d, "fiscal_atk_send_pending", {{"adminId", "biz"}, {"max", 5}}).error(),
            "invalid args `retryRejected` for command `fiscal_atk_send_pending`: "
            "command fiscal_atk_send_pending missing required key retryRejected");
  // The dispatcher's part of the message names the argument and the reader's part names the field
  // inside it. The other fields are missing too, but only one is reported.
  auto missing = call(d, "fiscal_atk_onboard", {{"adminId", "biz"}, {"input", {{"env", "TEST"}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(marlune::to_wire(missing.error()),
            "invalid args `input` for command `fiscal_atk_onboard`: missing field `businessId`");
  EXPECT_TRUE(transport_->calls().empty());

  transport_->hook([](const ScriptedTransport::Call& c) -> Answer {
    if (c.url.ends_with("/ca/verify/1")) return Response{R"({"business_name":"Shop","verification_code":5})", 200};
    // A body that is not JSON serves as the error text itself, hence "ATK_SIGN: nope" and not
    // "HTTP 503".
    return Response{"nope", 503};
  });
  auto refused = call(d, "fiscal_atk_onboard",
                      {{"adminId", "biz"},
                       {"input",
                        {{"env", "TEST"},
                         {"businessId", 1},
                         {"branchId", 2},
                         {"posId", 3},
                         {"applicationId", 4},
                         {"fiscalizationNo", "F"},
                         {"location", "Peja"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(marlune::to_wire(refused.error()), "ATK_SIGN: nope");

  // The refused attempt stored no settings, and a sale gets a coupon only once the till is
  // onboarded, so this has to come before sell().
  onboard_directly();
  sell();
  transport_->hook(nullptr);
  // A `max` of 0 still sends the one open coupon, so it does not mean "none".
  auto sent = call(d, "fiscal_atk_send_pending", {{"adminId", "biz"}, {"max", 0}, {"retryRejected", false}});
  ASSERT_TRUE(sent) << marlune::to_wire(sent.error());
  // The keys are not in alphabetical order, so the comparison as text fixes their order too.
  EXPECT_EQ(sent->dump(), R"({"sent":1,"rejectedNow":0,"pending":0,"rejected":0,"offline":false,"busy":false})");
}

}  // namespace
