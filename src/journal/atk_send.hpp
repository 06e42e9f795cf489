// Send rounds: the coupons that wait in a business's outbox are posted to the
// tax authority's service one by one, and each outcome is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace marlune::journal {

// Coupons posted per round at most; a round asked for none posts one.
inline constexpr std::uint32_t kMaxPostsPerRound = 50;
// Journal entries examined at a time by the catch-up.
inline constexpr std::uint32_t kCatchUpBatch = 200;
inline constexpr std::string_view kCouponPath = "/pos/coupon";

struct SendResult {
  std::uint64_t sent = 0;          // accepted in this round
  std::uint64_t rejected_now = 0;  // refused in this round
  std::uint64_t pending = 0;       // PENDING after the round, every environment
  std::uint64_t rejected = 0;      // REJECTED after the round, every environment
  bool offline = false;            // the round stopped on a failed send
  bool busy = false;               // another round was running; nothing done

  // sent, rejectedNow, pending, rejected, offline, busy
  nlohmann::ordered_json to_json() const;
  bool operator==(const SendResult&) const = default;
};

// Marks a running send round. Taking it never waits and never fails while it
// is free (unlike std::mutex::try_lock, which may fail spuriously); a Hold
// gives it back when it goes, on every path out of the round.
class SendGuard {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (guard_) guard_->busy_.store(false, std::memory_order_release);
    }

   private:
    friend class SendGuard;
    explicit Hold(SendGuard* guard) : guard_(guard) {}
    SendGuard* guard_;
  };

  // A hold when no round runs, else none.
  std::optional<Hold> try_hold() {
    if (busy_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
    return Hold(this);
  }
  bool busy() const { return busy_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace marlune::journal
