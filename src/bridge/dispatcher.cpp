// The dispatcher: exact name match, argument decoding in table order,
// synchronous answers on the caller's thread and tasks on a worker pool.
#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_reader.hpp"
#include "base/shutdown.hpp"

namespace marlune::bridge {

namespace reader = marlune::base;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Args

void Args::put(std::string_view key, std::any value) { values_.emplace_back(key, std::move(value)); }

// Linear search over the values of one call; the first match wins. Finding nothing means the
// command's lambda asks for a key its argument list does not declare, and run_command turns the
// exception into the call's error text.
const std::any& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::out_of_range(fmt::format("argument {} was not decoded", key));
}

// The getters cast to the exact stored type: unsigned kinds are kept as std::uint64_t, and
// optional kinds as std::optional. Reading an optional argument with a plain getter throws
// std::bad_any_cast. The returned reference lives no longer than this Args.
const std::string& Args::text(std::string_view key) const { return std::any_cast<const std::string&>(find(key)); }
bool Args::boolean(std::string_view key) const { return std::any_cast<bool>(find(key)); }
std::uint64_t Args::number(std::string_view key) const { return std::any_cast<std::uint64_t>(find(key)); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  return std::any_cast<const std::optional<std::string>&>(find(key));
}
std::optional<std::uint64_t> Args::opt_number(std::string_view key) const {
  return std::any_cast<std::optional<std::uint64_t>>(find(key));
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Unsigned readers widened to the one number type Args keeps.
template <auto Read>
marlune::base::Result<std::uint64_t> widened(const json& v) {
  // Without the widening a U16 value would sit in the std::any as std::uint16_t, and Args::number,
  // which casts to std::uint64_t, would throw.
  auto r = Read(v);
  if (!r) return std::unexpected(to_wire(r.error()));
  return static_cast<std::uint64_t>(*r);
}

marlune::base::Result<std::uint64_t> read_u64(const json& v) { return marlune::base::read_u64(v); }

// Reads one argument into `out`; the error comes back already worded.
template <class F>
std::expected<void, std::string> take(Args& out, const json& args, std::string_view cmd, std::string_view key,
                                      bool optional, F&& read) {
  if (optional) {
    auto r = marlune::base::opt_arg(args, cmd, key, read);
    if (!r) return std::unexpected(to_wire(r.error()));
    // What is stored is the optional itself, so the key can be found even when the page sent no
    // value.
    out.put(key, std::move(*r));
  } else {
    auto r = marlune::base::arg(args, cmd, key, read);
    if (!r) return std::unexpected(to_wire(r.error()));
    out.put(key, std::move(*r));
  }
  return {};
}

}  // namespace

std::expected<Args, std::string> decode_args(const Command& command, const json& args) {
  Args out;
  const std::string_view cmd = command.name;
  for (const ArgSpec& spec : command.args) {
    std::expected<void, std::string> r;
    switch (spec.kind) {
      case ArgKind::Text:
        r = take(out, args, cmd, spec.key, false, marlune::base::read_text);
        break;
      case ArgKind::Bool:
        r = take(out, args, cmd, spec.key, false, marlune::base::read_bool);
        break;
      case ArgKind::U16:
        r = take(out, args, cmd, spec.key, false, widened<marlune::base::read_u16>);
        break;
      case ArgKind::U32:
        r = take(out, args, cmd, spec.key, false, widened<marlune::base::read_u32>);
        break;
      case ArgKind::U64:
        r = take(out, args, cmd, spec.key, false, read_u64);
        break;
      case ArgKind::OptText:
        r = take(out, args, cmd, spec.key, true, marlune::base::read_text);
        break;
      case ArgKind::OptU16:
        r = take(out, args, cmd, spec.key, true, widened<marlune::base::read_u16>);
        break;
      case ArgKind::OptU32:
        r = take(out, args, cmd, spec.key, true, widened<marlune::base::read_u32>);
        break;
      case ArgKind::OptU64:
        r = take(out, args, cmd, spec.key, true, read_u64);
        break;
      case ArgKind::Record: {
        auto a = marlune::base::arg(args, cmd, spec.key, [&](const json& v) { return spec.record(v); });
        // This case returns its own error, so `r` keeps its success value for the check after the
        // switch. The reader already delivers a std::any, which put moves in without wrapping it
        // again.
        if (!a) return std::unexpected(to_wire(a.error()));
        out.put(spec.key, std::move(*a));
        break;
      }
    }
    if (!r) return std::unexpected(to_wire(r.error()));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dispatcher

namespace {

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Decode, run, and make sure the value can be written: whatever goes wrong
// becomes the call's error text, nothing escapes.
Answer run_command(const Command& command, const json& args) {
  try {
    auto decoded = decode_args(command, args);
    if (!decoded) return std::unexpected(to_wire(decoded.error()));
    Answer answer = command.run(*decoded);
    if (answer) {
      // A value the writer refuses (a text that is not UTF-8) answers the
      // writer's description instead, here rather than in the shell.
      try {
        (void)answer->dump();
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    }
    return answer;
  } catch (...) {
    std::string text = exception_text(std::current_exception());
    spdlog::error("command {} failed: {}", command.name, text);
    return std::unexpected(std::move(text));
  }
}

// Swallowing the exception matters on a worker: if it escaped, the task would skip its `finished`
// step, `running` would not return to 0 and stop() would wait out its limit.
void deliver(const Reply& reply, Answer answer) {
  try {
    reply(std::move(answer));
  } catch (...) {
    spdlog::error("answer could not be delivered: {}", exception_text(std::current_exception()));
  }
}

}  // namespace

struct Dispatcher::Pool {
  explicit Pool(std::size_t workers) : pool(workers) {}
  asio::thread_pool pool;
  // Guards `running`; `idle` is signalled when that count drops to 0.
  std::mutex mu;
  std::condition_variable idle;
  std::size_t running = 0;  // tasks posted and not yet answered
};

// A worker count of 0 is raised to 1, since tasks posted to a pool without threads would not run.
Dispatcher::Dispatcher(std::vector<Command> table, std::size_t workers)
    : table_(std::move(table)), pool_(std::make_unique<Pool>(std::max<std::size_t>(workers, 1))) {}

// Joins before the members go away, because tasks hold raw pointers to the pool and into `table_`.
// It does not ask running tasks to stop; stop() does that and can be called first.
Dispatcher::~Dispatcher() { pool_->pool.join(); }

bool Dispatcher::stop(std::chrono::milliseconds limit) {
  marlune::base::request_stop();
  std::unique_lock lock(pool_->mu);
  // Returns the predicate's value: true at once when nothing runs, false when the limit passes
  // with tasks still counted. The lock is released while waiting, so tasks can finish.
  return pool_->idle.wait_for(lock, limit, [this] { return pool_->running == 0; });
}

const Command* Dispatcher::find(std::string_view cmd) const {
  // Byte for byte: no trimming, no case folding.
  auto it = std::find_if(table_.begin(), table_.end(), [&](const Command& c) { return c.name == cmd; });
  // The pointer stays valid as long as the dispatcher, because the table is not changed after
  // construction.
  return it == table_.end() ? nullptr : &*it;
}

void Dispatcher::invoke(std::string_view cmd, const json& args, Reply reply) {
  const Command* command = find(cmd);
  if (!command) {
    deliver(reply, std::unexpected(fmt::format("Command {} not found", cmd)));
    return;
  }
  if (command->runs == Runs::Sync) {
    deliver(reply, run_command(*command, args));
    return;
  }
  // The task owns its copy of the arguments and the reply; nothing keeps a
  // handle to it. Shared so that a failure to start it can still answer.
  auto owned = std::make_shared<Reply>(std::move(reply));
  Pool* pool = pool_.get();
  {
    std::lock_guard lock(pool->mu);
    // Counted before posting: a quick task could otherwise decrement first and wrap the unsigned 0
    // round.
    ++pool->running;
  }
  auto finished = [pool] {
    std::lock_guard lock(pool->mu);
    if (--pool->running == 0) pool->idle.notify_all();
  };
  try {
    // The arguments are copied because the caller's `args` may be gone when the worker starts. The
    // answer is delivered before finished(), so a count of 0 means no task still owes one.
    asio::post(pool->pool, [command, owned, finished, args = json(args)] {
      deliver(*owned, run_command(*command, args));
      finished();
    });
  } catch (...) {
    // Reached when the copy or the post throws; the count is taken back here because the task will
    // not run.
    deliver(*owned, std::unexpected(exception_text(std::current_exception())));
    finished();
  }
}

}  // namespace marlune::bridge
