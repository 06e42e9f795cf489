// What the journal commands use of the tax-authority link: the coupon made
// after a commit and the stored coupon of an entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <fiscal_core/sig.hpp>

#include "fiscal/atk/coupon.hpp"

namespace fiscal::store {
class FiscalStore;
}

namespace fiscal::atk {

// The coupon of one journal entry as the front end sees it. The journal
// records carry it whole, unread, under their key `atk`.
struct AtkReceipt {
    nlohmann::ordered_json value;

    const nlohmann::ordered_json& to_json() const { return value; }
};

// The coupon of an entry just appended (or found again by its client
// reference), or none. Never fails and never touches the journal entry:
// failures are logged and answered as none. Without a key it answers none at
// once; a till that is not onboarded gets none.
std::optional<AtkReceipt> record_after_commit(store::FiscalStore& store,
                                              const std::optional<fiscal_core::sig::TillKey>& atk_key,
                                              std::uint64_t seq, bool cancel);

// The stored coupon of an entry of an onboarded till, or none.
std::expected<std::optional<AtkReceipt>, std::string> stored_coupon(const store::FiscalStore& store,
                                                                    std::uint64_t seq);

}  // namespace fiscal::atk
