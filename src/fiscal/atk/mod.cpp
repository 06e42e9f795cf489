#include "fiscal/atk/mod.hpp"

#include <spdlog/spdlog.h>

#include "fiscal/store.hpp"

namespace fiscal::atk {

// Coupons themselves (numbering, building, signing, the coupon table) belong
// to the link; until it records them here, an onboarded till has none.

std::optional<AtkReceipt> record_after_commit(store::FiscalStore& store,
                                              const std::optional<fiscal_core::sig::TillKey>& atk_key,
                                              std::uint64_t seq, bool /*cancel*/) {
    if (!atk_key) return std::nullopt;
    auto config = load_config(store);
    if (!config) {
        spdlog::error("ATK coupon for entry {} not created: {}", seq, config.error());
        return std::nullopt;
    }
    if (!*config) return std::nullopt;
    auto stored = stored_coupon(store, seq);
    if (!stored) {
        spdlog::error("ATK coupon for entry {} not created: {}", seq, stored.error());
        return std::nullopt;
    }
    return std::move(*stored);
}

std::expected<std::optional<AtkReceipt>, std::string> stored_coupon(const store::FiscalStore& store,
                                                                    std::uint64_t /*seq*/) {
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error());
    return std::optional<AtkReceipt>{};
}

}  // namespace fiscal::atk
