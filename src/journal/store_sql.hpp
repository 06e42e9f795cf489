// SQL texts and limits shared by the store's schema and its journal queries.
#pragma once

#include <cstdint>
#include <limits>

namespace marlune::journal::store {

inline constexpr std::uint64_t kMaxSeq = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
inline constexpr const char* kNoRows = "Query returned no rows";

}  // namespace marlune::journal::store

// The referenced entry of a credit note or re-print, as the indexes below
// and the reads that use them spell it. A payload that is not JSON (which no
// append writes) is left out of the index instead of failing the write.
#define REF_SEQ "(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.ref.seq') END)"
