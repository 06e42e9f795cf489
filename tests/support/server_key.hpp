// Test stand-ins for the cloud back end's side of registration and upload,
// and a fiscal state on a temporary folder with an in-memory secret store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fiscal_core/sig.hpp>

#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/registration.hpp"

namespace testkit {

// Signs registration answers and checkpoints as the back end does.
class TestServer {
 public:
  TestServer();

  marlune::journal::registration::ServerKey server_key() const;
  // Base64 of the 64-byte signature over the text's bytes.
  std::string sign(std::string_view text) const;

  // The registration answer (canonical JSON) for a prepared proposal, with
  // every check value right.
  std::string answer(const marlune::journal::registration::PreparedRegistration& prepared, std::string_view admin_id,
                     std::string_view till_id, std::uint64_t till_number) const;
  // A checkpoint text {"h":..,"seq":..,"tid":..} (canonical).
  std::string checkpoint(std::string_view till_id, std::uint64_t seq, std::string_view hash_hex) const;

 private:
  fiscal_core::sig::TillKey key_;
};

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fiscal state whose journals live under `base`, with an in-memory secret
// store (reachable through `secrets`) and a transport that never connects.
struct TestState {
  std::unique_ptr<marlune::journal::FiscalState> state;
  marlune::secrets::MemoryStore* secrets = nullptr;
};
TestState make_state(const std::filesystem::path& base);

// Prepares and completes a registration signed by `server`.
marlune::Result<marlune::journal::FiscalStatus> register_till(marlune::journal::FiscalState& state,
                                                              const TestServer& server, std::string_view admin_id,
                                                              std::string_view till_id = "till-1",
                                                              std::uint64_t till_number = 1);

// The name of the running GoogleTest case with the process id, for folders.
std::string unique_name();

}  // namespace testkit
