// The journal upload: unacknowledged entries out, signed checkpoints back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "journal/fiscal_state.hpp"

namespace marlune::journal {

inline constexpr std::uint32_t kOutboxMaxBatch = 25;

struct OutboxEntry {
  std::uint64_t seq = 0;
  std::string payload;
  std::string prev_hash;  // lowercase hex
  std::string hash;
  std::string sig;

  nlohmann::ordered_json to_json() const;
};

struct Outbox {
  std::string till_id;
  std::vector<OutboxEntry> entries;

  nlohmann::ordered_json to_json() const;
};

// The next entries after the acknowledged one, at most `limit` (0 counts as
// 1, at most 25). Changes nothing.
Result<Outbox> fiscal_outbox_next(FiscalState& state, std::string_view admin_id, std::uint32_t limit);

// Checks the server's signed checkpoint against the pinned server key and the
// local journal and moves the acknowledged sequence number forward; answers it.
Result<std::uint64_t> fiscal_apply_checkpoint(FiscalState& state, std::string_view admin_id,
                                              std::string_view checkpoint, std::string_view checkpoint_sig);

}  // namespace marlune::journal
