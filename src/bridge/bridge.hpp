// The command bridge: the 34 named commands of the front end, their argument
// decoding, synchronous answers and tasks, and the native side's log file.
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
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fiscal {
class FiscalState;
}

namespace marlune {

// An answer is the command's JSON value or its error text. Objects keep the
// key order their writer gives, so the page sees records as they are written.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Called exactly once per call. For a task it is called on a worker thread;
// the shell moves it to its main loop itself.
using Reply = std::function<void(Answer)>;

// ---------------------------------------------------------------------------
// Log file

// The one log file, in the log folder.
inline constexpr std::string_view kLogFileName = "Marlune.log";
// The file is rotated once it would grow past this size; one previous file
// ("Marlune.1.log") is kept.
inline constexpr std::size_t kLogMaxBytes = 40'000;
inline constexpr std::string_view kNoLogsYet = "No logs yet.";

// Creates the log folder (and its parents) and installs the file logger as
// spdlog's default logger: Info and above, one line per record
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC, CR and LF inside a
// message escaped. Other modules simply call spdlog::info/warn/error.
// Nothing is written to standard output or standard error. Calling it again
// replaces the previous file logger.
std::expected<void, std::string> init_logging(const std::filesystem::path& log_dir);

// A record sent by the page: level 1 trace, 2 debug, 3 info, 4 warn, 5 error;
// `location` is "function@file:line:column" (may be empty). Same filter and
// file as the native records; levels below Info leave nothing. An unknown
// level is refused.
std::expected<void, std::string> page_log(int level, std::string_view message, std::string_view location);

// `read_log_file_cmd`: creates the log folder when missing and answers the
// whole log file as text, "No logs yet." when there is no file.
Answer read_log_file(const std::filesystem::path& log_dir);

// ---------------------------------------------------------------------------
// Requests

// One call as the page's channel and the command tool receive it:
// {"cmd": text, "args": value, "plugin": text (optional)}.
struct Request {
  std::string cmd;
  std::optional<std::string> plugin;
  nlohmann::json args;  // an empty object when the request has none
};

// Arrays and objects nested deeper than this are refused (the canonical
// JSON writer's own limit).
inline constexpr std::size_t kMaxRequestDepth = 128;
// Well above the largest call the front end makes (a catalogue of 20,000
// products written through the SQL bridge in one statement list).
inline constexpr std::size_t kMaxRequestBytes = 32u << 20;

// Reads one request text. Its size and nesting are checked on the text
// itself, before any tree is built, so a hostile text cannot exhaust the
// stack or the memory. Errors: "request too large: ...", "request nested
// too deeply: ...", or "invalid request: ...".
std::expected<Request, std::string> read_request(std::string_view text);

// ---------------------------------------------------------------------------
// Command table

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

// What the operations reach: the fiscal state and the application's folders.
struct Services {
  std::shared_ptr<fiscal::FiscalState> fiscal;
  std::filesystem::path data_dir;        // the application's data folder
  std::filesystem::path log_dir;         // <data>/logs
  std::filesystem::path local_data_dir{};  // empty: the same as data_dir
};

// The 34 commands, wired to their operations. An operation that is not
// built yet answers a text naming the missing capability.
std::vector<Command> command_table(Services services);

// Decodes one call's arguments in table order: the first failure is the
// call's error text ("invalid args `{key}` for command `{name}`: ...").
std::expected<Args, std::string> decode_args(const Command& command, const nlohmann::json& args);

// ---------------------------------------------------------------------------
// Dispatcher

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

}  // namespace marlune
