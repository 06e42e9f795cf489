/*
 * One process-wide atomic flag; a thread that sees the stop also sees writes made before
 * request_stop.
 */
#include "base/shutdown.hpp"

#include <atomic>

namespace marlune::base {
namespace {
std::atomic<bool> g_stop{false};
}

void request_stop() noexcept { g_stop.store(true, std::memory_order_release); }
bool stop_requested() noexcept { return g_stop.load(std::memory_order_acquire); }
void clear_stop() noexcept { g_stop.store(false, std::memory_order_release); }

}  // namespace marlune::base
