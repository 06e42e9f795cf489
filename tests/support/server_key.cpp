/*
 * Plays the back end for registration tests. A TestServer holds a fresh key, builds canonical
 * answers and checkpoints, and signs text with that key. register_till() runs the whole exchange
 * against a state from make_state(), whose transport refuses every request, and TempDir with
 * unique_name() gives a test its own folder.
 */
#include "support/server_key.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>

#include "atk/http.hpp"
#include "base/bytes.hpp"

namespace testkit {

namespace {

class OfflineTransport final : public marlune::atk::http::Transport {
 public:
  marlune::Result<marlune::atk::http::Response> post_json(std::string_view, const nlohmann::json&) override {
    return std::unexpected(std::string("no network in tests"));
  }
};

}  // namespace

// Each instance generates its own key, so a signature from one does not verify with the
// server_key() of another.
TestServer::TestServer() : key_(fiscal_core::sig::TillKey::generate()) {}

marlune::journal::registration::ServerKey TestServer::server_key() const {
  return {"test-kid", marlune::base::base64_encode(key_.spki_der())};
}

std::string TestServer::sign(std::string_view text) const {
  // The back end signs SHA-256 of the text as r || s; the DER form that
  // TillKey makes of the same signature is unpacked into that.
  auto der = key_.sign_message_der(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::array<std::uint8_t, 64> raw{};
  std::size_t pos = 2;  // SEQUENCE tag and short length
  for (int part = 0; part < 2; ++part) {
    // Each part is a tag, a length and the value. For the first one pos is 2, so the length is at
    // index 3 and the value starts at 4; pos then moves to the next part's tag.
    std::size_t len = der.at(pos + 1);
    std::size_t start = pos + 2;
    for (; len > 32; --len) ++start;  // leading zero of a positive INTEGER
    // Right-aligned in its 32-byte half, because DER drops leading zeros. A 31-byte second part
    // goes to raw[33] through raw[63], and raw[32] stays zero.
    std::copy(der.begin() + start, der.begin() + start + len, raw.begin() + part * 32 + (32 - len));
    pos = start + len;
  }
  return marlune::base::base64_encode(raw);
}

std::string TestServer::answer(const marlune::journal::registration::PreparedRegistration& prepared,
                               std::string_view admin_id, std::string_view till_id, std::uint64_t till_number) const {
  // Both check values below are computed over the decoded key bytes, not over their Base64 text.
  auto spki = marlune::base::base64_decode(prepared.spki).value();
  nlohmann::json a = {{"tillId", till_id},
                      {"tillNumber", till_number},
                      {"adminID", admin_id},
                      {"installId", prepared.install_id},
                      {"spkiSha256", marlune::base::to_hex(fiscal_core::chain::sha256(spki))},
                      {"genesis", marlune::base::to_hex(fiscal_core::chain::genesis(till_id, spki))}};
  return fiscal_core::canon::canonicalize(a).value();
}

std::string TestServer::checkpoint(std::string_view till_id, std::uint64_t seq, std::string_view hash_hex) const {
  nlohmann::json c = {{"tid", till_id}, {"seq", seq}, {"h", hash_hex}};
  return fiscal_core::canon::canonicalize(c).value();
}

TempDir::TempDir(std::string_view name)
    : path_(std::filesystem::temp_directory_path() / ("marlune-" + std::string(name))) {
  // Clears what an earlier run may have left under the same name, so the test starts with an empty
  // folder.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestState make_state(const std::filesystem::path& base) {
  auto secrets = std::make_unique<marlune::secrets::MemoryStore>();
  // Taken before the move below empties `secrets`; this pointer does not own the store.
  auto* raw = secrets.get();
  auto state = std::make_unique<marlune::journal::FiscalState>(base, "0.2.0", std::move(secrets),
                                                               std::make_unique<OfflineTransport>());
  return {std::move(state), raw};
}

marlune::Result<marlune::journal::FiscalStatus> register_till(marlune::journal::FiscalState& state,
                                                              const TestServer& server, std::string_view admin_id,
                                                              std::string_view till_id, std::uint64_t till_number) {
  // Preparing comes first, because the answer repeats the proposal's install id and hashes its
  // public key.
  auto prepared = marlune::journal::fiscal_prepare_registration(state, admin_id);
  if (!prepared) return std::unexpected(prepared.error());
  const std::string text = server.answer(*prepared, admin_id, till_id, till_number);
  // The very string that was signed is handed over, since the signature covers its exact bytes.
  return marlune::journal::fiscal_complete_registration(state, admin_id, text, server.sign(text), server.server_key());
}

std::string unique_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the name falls back to "test".
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Names of parameterised tests contain slashes, which would turn into nested folders:
  // "Rates/Port.Reads/0" becomes "Rates_Port.Reads_0".
  for (auto& c : name)
    if (c == '/') c = '_';
  // The process id keeps test processes that run side by side out of each other's folders.
  return name + "-" + std::to_string(::getpid());
}

}  // namespace testkit
