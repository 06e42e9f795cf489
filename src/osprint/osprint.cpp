/*
 * Talks to the printing service by running its command-line tools as child processes and reading
 * their text. Listing asks lpstat for queue names, then lpoptions once per name, and turns each
 * answer into a SystemPrinter; find searches such a fresh list. Printing goes the other way:
 * RawJob gathers written bytes, and its flush hands them to cups::print_raw, which pipes them into
 * lp. Failures travel back as texts that begin with the tool's name.
 */
#include "osprint/osprint.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "fiscal_device/utf8.hpp"
#include "osprint/spawn.hpp"
#include "osprint/text.hpp"

namespace marlune::osprint {

namespace {

// The trimmed text is copied into its own string before the decoded temporary goes away.
std::string decoded_trimmed(const std::string& raw) {
  return std::string(marlune::base::trim(fiscal_device::utf8_lossy(raw)));
}

std::string timeout_text(std::chrono::milliseconds t) { return fmt::format("no answer within {} ms", t.count()); }

// Only A to Z are folded, independent of the locale; other bytes must match exactly. "Receipt_80"
// equals "receipt_80", but an accented capital differs from its small letter.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const SystemPrinter& p) {
  nlohmann::ordered_json j;
  j["name"] = p.name;
  j["driver"] = p.driver;
  j["port"] = p.port;
  j["receipt"] = p.receipt;
  j["offline"] = p.offline;
  return j;
}

bool looks_like_receipt(std::string_view name, std::string_view driver) {
  // The size must equal the number of entries. A larger one would leave empty words at the end,
  // and since an empty word is found in every text, every printer would count as a receipt
  // printer.
  static constexpr std::array<std::string_view, 28> kWords = {
      "POS",      "RECEIPT", "THERMAL", "XPRINTER",  "XP-",       "TM-",       "TSP",
      "MC-PRINT", "BIXOLON", "SRP-",    "RONGTA",    "HPRT",      "GPRINTER",  "SEWOO",
      "CITIZEN",  "CT-S",    "SNBC",    "SAM4S",     "ZJIANG",    "ZJ-",       "MUNBYN",
      "SUNMI",    "80MM",    "58MM",    "TEXT ONLY", "TEXT-ONLY", "RAW QUEUE", "RAW PRINTER"};
  // The words are searched as substrings of the upper-case text, so new entries must be upper case
  // too. Name "Receipt_80" with driver "Local Raw Printer" becomes "RECEIPT_80 LOCAL RAW PRINTER"
  // and matches.
  std::string text = text::upper(fmt::format("{} {}", name, driver));
  // "POS" inside "POSTSCRIPT" must not count.
  for (std::size_t at; (at = text.find("POSTSCRIPT")) != std::string::npos;) text.erase(at, 10);
  for (std::string_view w : kWords) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

Result<SystemPrinter> find(std::string_view name) {
  // Each call runs the tools again. The first name that matches decides, even when it is offline,
  // and a failed listing ends as "not found" because list() then returns nothing.
  for (auto& p : cups::list()) {
    if (!ascii_iequal(p.name, name)) continue;
    if (p.offline) return std::unexpected(fmt::format("Printer '{}' is offline", name));
    return std::move(p);
  }
  return std::unexpected(fmt::format("Printer '{}' not found", name));
}

namespace cups {

Result<std::string> run(std::string_view program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  // LC_ALL outranks LANG and the other locale variables, so the tools answer untranslated whatever
  // locale the program runs in.
  spawn::Request req{.program = std::string(program),
                     .args = args,
                     .env = {{"LC_ALL", "C"}, {"LANG", "C"}},
                     .input = std::nullopt,
                     .capture_stdout = true,
                     .timeout = timeout};
  auto r = spawn::run(req);
  if (!r) {
    const auto& f = r.error();
    // A timeout arrives with an empty text, so the message is built here from the limit: 60000
    // gives "no answer within 60000 ms".
    return std::unexpected(
        fmt::format("{}: {}", program, f.step == spawn::Failure::Step::timeout ? timeout_text(timeout) : f.text));
  }
  if (!r->exited_zero) return std::unexpected(fmt::format("{}: {}", program, decoded_trimmed(r->err)));
  return fiscal_device::utf8_lossy(r->out);
}

std::vector<std::string> parse_names(std::string_view output, bool first_word) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The bound includes output.size() so that an empty rest is visited and dropped like any blank
  // line. For "a\nb" the starts are 0 and 2; the last end is 3, start becomes 4 and the loop
  // stops.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = marlune::base::trim(output.substr(start, end - start));
    if (!line.empty()) {
      if (first_word) {
        std::size_t i = 0;
        std::size_t cut = line.size();
        while (i < line.size()) {
          // next_char moves i past the character, so its start is kept for the cut. In "Receipt_80
          // accepting" the space starts at 10, and the first 10 bytes remain.
          const std::size_t at = i;
          if (text::is_white_space(text::next_char(line, i))) {
            cut = at;
            break;
          }
        }
        line = line.substr(0, cut);
      }
      names.emplace_back(line);
    }
    start = end + 1;
  }
  return names;
}

std::map<std::string, std::string> parse_options(std::string_view output) {
  std::vector<std::string> words;
  std::string word;
  // Holds the quote character that is open, or 0 outside quotes. The input info='Front Desk'
  // copies=1 gives the words "info=Front Desk" and "copies=1".
  char32_t quote = 0;
  for (std::size_t i = 0; i < output.size();) {
    const std::size_t at = i;
    const char32_t c = text::next_char(output, i);
    auto append = [&](std::size_t from, std::size_t to) { word.append(output.substr(from, to - from)); };
    // Tested before the quotes, so an escaped quote neither opens nor closes anything. The next
    // character is taken literally, and a backslash at the very end is dropped.
    if (c == U'\\') {
      if (i < output.size()) {
        const std::size_t from = i;
        text::next_char(output, i);
        append(from, i);
      }
      continue;
    }
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        append(at, i);
      }
      continue;
    }
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word.
      word.clear();
      continue;
    }
    if (c == U'"' || c == U'\'') {
      quote = c;
      continue;
    }
    append(at, i);
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::map<std::string, std::string> options;
  for (const auto& w : words) {
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a".
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos) {
      options[w] = "";
    } else {
      options[w.substr(0, eq)] = w.substr(eq + 1);
    }
  }
  return options;
}

std::vector<SystemPrinter> list() {
  std::vector<std::string> names;
  // The second form runs only when the first fails; a successful but empty answer means no queues.
  // With three queues, four tools run one after another, each with its own timeout.
  if (auto out = run("lpstat", {"-e"})) {
    names = parse_names(*out, false);
  } else if (auto out_a = run("lpstat", {"-a"})) {
    names = parse_names(*out_a, true);
  } else {
    return {};
  }
  std::vector<SystemPrinter> printers;
  printers.reserve(names.size());
  for (auto& name : names) {
    std::map<std::string, std::string> options;
    // If this fails the queue is still listed, with empty driver and port and not marked offline.
    if (auto out = run("lpoptions", {"-p", name})) options = parse_options(*out);
    auto option = [&](const char* key) {
      auto it = options.find(key);
      return it == options.end() ? std::string() : it->second;
    };
    SystemPrinter p;
    p.driver = option("printer-make-and-model");
    p.port = option("device-uri");
    p.offline = option("printer-state") == "5";
    p.receipt = looks_like_receipt(name, p.driver);
    // Moved last, because the receipt check above still reads the name.
    p.name = std::move(name);
    printers.push_back(std::move(p));
  }
  return printers;
}

Result<void> print_raw(std::string_view queue, std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  // The bytes are only viewed, not copied; that suffices because spawn::run returns after the
  // child has ended. The queue name is a single argument, so spaces in it need no quoting.
  spawn::Request req{.program = "lp",
                     .args = {"-d", std::string(queue), "-o", "raw", "-t", std::string(kJobTitle)},
                     .env = {{"LC_ALL", "C"}},
                     .input = bytes,
                     .capture_stdout = false,
                     .timeout = timeout};
  auto r = spawn::run(req);
  if (!r) {
    const auto& f = r.error();
    return std::unexpected(
        fmt::format("lp: {}", f.step == spawn::Failure::Step::timeout ? timeout_text(timeout) : f.text));
  }
  if (!r->exited_zero) return std::unexpected(fmt::format("lp: {}", decoded_trimmed(r->err)));
  return {};
}

}  // namespace cups

IoResult<std::size_t> RawJob::read(std::span<std::uint8_t>) {
  return std::unexpected(IoError{IoErrorKind::unsupported, std::string(kNotReadable)});
}

IoResult<std::size_t> RawJob::write(std::span<const std::uint8_t> buf) {
  // Takes everything at once; printer trouble shows up only at flush.
  buffer_.insert(buffer_.end(), buf.begin(), buf.end());
  return buf.size();
}

IoResult<void> RawJob::flush() {
  // Without this a second flush in a row would start lp with an empty job.
  if (buffer_.empty()) return {};
  if (auto r = cups::print_raw(queue_, buffer_); !r) {
    return std::unexpected(IoError{IoErrorKind::other, to_wire(r.error())});
  }
  buffer_.clear();
  return {};
}

}  // namespace marlune::osprint
