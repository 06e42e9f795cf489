// The command table's shape, argument decoding and the dispatcher.
//
// The dispatcher knows nothing of windows: the shell hands it a command name,
// the parsed arguments object and a reply callback, and posts the answers of
// tasks back to its own main loop.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/answer.hpp"

namespace marlune::bridge {

// Called exactly once per call. For a task it is called on a worker thread;
// the shell moves it to its main loop itself.
using Reply = std::function<void(Answer)>;

enum class Runs { Sync, Task };

// How one argument is read from the arguments object.
enum class ArgKind { Text, Bool, U16, U32, U64, OptText, OptU16, OptU32, OptU64, Record };

// A record argument's reader: the decoded record (kept in std::any) or the
// reader's message.
using RecordReader = std::function<std::expected<std::any, std::string>(const nlohmann::json&)>;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordReader record = {};  // only for ArgKind::Record
};

// The decoded arguments of one call, looked up by key.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;  // U16, U32 and U64
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<std::uint64_t> opt_number(std::string_view key) const;
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(find(key));
  }

  void put(std::string_view key, std::any value);  // used by the decoder

 private:
  const std::any& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::any>> values_;
};

using Operation = std::function<Answer(const Args&)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;  // in decoding order
  Operation run;
};

// Decodes one call's arguments in table order: the first failure is the
// call's error text ("invalid args `{key}` for command `{name}`: ...").
std::expected<Args, std::string> decode_args(const Command& command, const nlohmann::json& args);

class Dispatcher {
 public:
  // Worker threads for tasks. Device work blocks its worker for as long as
  // the device layer waits, so the pool is larger than the core count.
  static constexpr std::size_t kDefaultWorkers = 8;

  explicit Dispatcher(std::vector<Command> table, std::size_t workers = kDefaultWorkers);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Waits for running tasks; each still answers its call.
  ~Dispatcher();

  // Shut-down: tells running tasks to stop (HTTPS transfers abort, device
  // waits end; nothing half-written) and waits for them at most `limit`.
  // True when none is left running.
  bool stop(std::chrono::milliseconds limit);

  // Answers the call exactly once: synchronous commands before returning,
  // tasks later from a worker thread. An unknown name answers
  // "Command {name} not found".
  void invoke(std::string_view cmd, const nlohmann::json& args, Reply reply);

  // The command of that exact name, or null.
  const Command* find(std::string_view cmd) const;

 private:
  struct Pool;
  std::vector<Command> table_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace marlune::bridge
