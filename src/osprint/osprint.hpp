#pragma once
// Printers installed in the system's printing service, reached through its
// command-line tools `lpstat`, `lpoptions` and `lp`: the queues with their
// driver, device address and state, a guess whether each is a receipt
// printer, and raw print jobs. Nothing is kept between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "fiscal_device/stream.hpp"

namespace marlune::osprint {

// One installed print queue.
struct SystemPrinter {
  std::string name;    // as lpstat printed it
  std::string driver;  // option printer-make-and-model, or empty
  std::string port;    // option device-uri, or empty
  bool receipt = false;
  bool offline = false;  // option printer-state is exactly "5" (stopped)
  bool operator==(const SystemPrinter&) const = default;
};

// {"name", "driver", "port", "receipt", "offline"} in that order.
nlohmann::ordered_json to_json(const SystemPrinter& p);

// Whether the name and driver suggest a receipt printer.
bool looks_like_receipt(std::string_view name, std::string_view driver);

// The queue whose name equals `name` with ASCII letters compared without
// regard to case. Errors: "Printer '{}' not found", "Printer '{}' is offline".
Result<SystemPrinter> find(std::string_view name);

namespace cups {

// A tool that hangs (a print service that never answers) is killed after
// this long and reported as an error; listing and printing normally take
// well under a second.
inline constexpr std::chrono::milliseconds kToolTimeout{60'000};

// The job title of raw print jobs.
inline constexpr std::string_view kJobTitle = "Marlune receipt";

// Runs `program` (looked up in PATH; no shell) with `args`, the inherited
// environment plus LC_ALL=C and LANG=C, an empty standard input; standard
// output and standard error are drained together. The output (lossy UTF-8,
// untrimmed), or "{program}: {error}" with its trimmed standard error, or
// the system's text when it cannot be started or waited for.
Result<std::string> run(std::string_view program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = kToolTimeout);

// The installed queues in lpstat's order; a failed listing gives none.
std::vector<SystemPrinter> list();

// Queue names of an lpstat output: whole trimmed lines, or (first_word, for
// "lpstat -a") each line's first word.
std::vector<std::string> parse_names(std::string_view output, bool first_word);

// name=value options of an lpoptions output, split into words as a shell
// would (quotes, backslashes); a later name replaces an earlier one.
std::map<std::string, std::string> parse_options(std::string_view output);

// Sends the bytes to `queue` as one raw job through lp. Errors begin "lp: ".
Result<void> print_raw(std::string_view queue, std::span<const std::uint8_t> bytes,
                       std::chrono::milliseconds timeout = kToolTimeout);

}  // namespace cups

// A write-only stream to an installed queue: writes gather in a buffer and a
// flush prints them as one job. A failed flush keeps the buffer, so the next
// flush sends the old bytes again with the new ones.
class RawJob final : public ReadWrite {
 public:
  explicit RawJob(std::string queue) : queue_(std::move(queue)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<void> flush() override;

  const std::string& queue() const { return queue_; }
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }

 private:
  std::string queue_;
  std::vector<std::uint8_t> buffer_;
};

inline constexpr std::string_view kNotReadable = "Installed printers can't be read from";

}  // namespace marlune::osprint
