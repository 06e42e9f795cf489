/*
 * Checks printing through CUPS at three levels: the parsing of tool output, queue listing and raw
 * printing against stub tools, and the process runner against real system commands. The parser
 * tests are tables of input and expected result, with SCOPED_TRACE naming the row that fails. The
 * fixture tests first store canned answers with reply or fail, then call the library, and then
 * read back the recorded calls and standard input. The record grows for the length of one test, so
 * later expectations also count the calls of earlier steps.
 */
#include <gtest/gtest.h>

#include "devices/transport.hpp"
#include "base/bytes.hpp"
#include "osprint/osprint.hpp"
#include "stub_tools.hpp"

namespace {

using marlune::devices::fiscal_detect;
using marlune::devices::fiscal_print;

using marlune::osprint::SystemPrinter;
using StrMap = std::map<std::string, std::string>;

// The span only views the characters, so the string behind it must outlive the span. The size
// comes from the view, so NUL bytes inside are kept.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// With first_word set, a name ends at the first white space, Unicode included: the no-break space
// in row four ends it just as the tab on the next line does. Without it the line is trimmed but
// inner spaces stay, so "Office Laser" is one name. Blank lines give no name in either form.
TEST(CupsParse, NamesInWholeLineAndFirstWordForm) {
  const struct {
    std::string output;
    bool first_word;
    std::vector<std::string> names;
  } cases[] = {
      {"Receipt_80\nOffice Laser\n\n", false, {"Receipt_80", "Office Laser"}},
      {"  Receipt_80 \r\n\t\nOffice\r\n", false, {"Receipt_80", "Office"}},
      {"Receipt_80 accepting requests since Mon 01 Jan 2024\n", true, {"Receipt_80"}},
      {"Receipt_80\u00a0accepting requests\nLaser\taccepting\n", true, {"Receipt_80", "Laser"}},
      {"", false, {}},
      {"\n \n", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(marlune::osprint::cups::parse_names(c.output, c.first_word), c.names);
  }
}

// A word is split at its first '=' only, so "a=b=c" gives a the value "b=c"; a word without '='
// gets an empty value, and a repeated key keeps the last one. Broken endings are tolerated: an
// unclosed quote runs to the end of the text and a lone final backslash is dropped. Empty quoted
// words give no option, and U+2003 separates words like a plain space.
TEST(CupsParse, OptionsSplitLikeAShell) {
  const struct {
    std::string output;
    StrMap options;
  } cases[] = {
      {"printer-make-and-model='Star TSP143 Receipt' device-uri=usb://Star/TSP143",
       {{"printer-make-and-model", "Star TSP143 Receipt"}, {"device-uri", "usb://Star/TSP143"}}},
      {R"(a="say \"hi  there\"" b)", {{"a", R"(say "hi  there")"}, {"b", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x=1 x=2", {{"x", "2"}}},
      {R"(p=a\ b q='it"s' r="it's")", {{"p", "a b"}, {"q", "it\"s"}, {"r", "it's"}}},
      {"  ''  \"\"  k=v\n", {{"k", "v"}}},
      {"k='unclosed value", {{"k", "unclosed value"}}},
      {"k=v\\", {{"k", "v"}}},
      {"a=\u00e9\u2003b=2", {{"a", "\u00e9"}, {"b", "2"}}},
      {"printer-state=5 printer-is-shared=false", {{"printer-state", "5"}, {"printer-is-shared", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(marlune::osprint::cups::parse_options(c.output), c.options);
  }
}

// Either text can decide alone: "Thermal_58" has no driver, and "Office" is settled by its driver.
// "PostScript" must not count although its capitals start with "POS", yet a separate "POS-80"
// beside it still does.
TEST(CupsParse, ReceiptPrinterGuess) {
  const struct {
    const char* name;
    const char* driver;
    bool receipt;
  } cases[] = {
      {"Office", "Generic PostScript Printer", false},
      {"Office", "PostScript POS-80", true},
      {"Thermal_58", "", true},
      {"Office", "HP LaserJet", false},
      {"kitchen", "Epson TM-T20", true},
      {"raw", "Local Raw Printer", true},
      {"stra\u00dfe", "", false},
      {"a", "ﬆ", false},
      {"po\uFB06", "", true},  // ﬆ capitalises to ST: "POST" holds "POS"
      {"x", "tsp", true},
      {"Bar", "Citizen", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.driver);
    EXPECT_EQ(marlune::osprint::looks_like_receipt(c.name, c.driver), c.receipt);
  }
}

using CupsTools = stubs::CupsStubs;

TEST_F(CupsTools, ListsQueuesWithTheirOptionsInLpstatOrder) {
  reply("lpstat-e", "Receipt_80\nOffice Laser\nBroken\n");
  reply("lpoptions-p.Receipt_80",
        "device-uri=usb://Star/TSP143 printer-make-and-model='Star TSP143' printer-state=3\n");
  reply("lpoptions-p.Office Laser",
        "printer-make-and-model='Generic PostScript Printer' printer-state=5 device-uri=ipp://x\n");
  // A queue whose options can't be read stays in the list, with empty driver and port, and counts
  // as online.
  fail("lpoptions-p.Broken", "lpoptions: Unknown printer");

  const std::vector<SystemPrinter> expected{
      {"Receipt_80", "Star TSP143", "usb://Star/TSP143", true, false},
      {"Office Laser", "Generic PostScript Printer", "ipp://x", false, true},
      {"Broken", "", "", false, false},
  };
  EXPECT_EQ(marlune::osprint::cups::list(), expected);
  // One lpstat run is followed by one lpoptions run per queue. tools() keeps only the first
  // argument, so the queue name is checked through args below; index 2 is the second queue.
  EXPECT_EQ(tools(), (std::vector<std::string>{"lpstat -e", "lpoptions -p", "lpoptions -p", "lpoptions -p"}));
  // The C locale keeps the tools' wording untranslated, whatever the user's language.
  for (const auto& c : calls()) {
    EXPECT_EQ(c.lc_all, "C");
    EXPECT_EQ(c.lang, "C");
  }
  EXPECT_EQ(calls()[2].args, (std::vector<std::string>{"-p", "Office Laser"}));

  // Compares the dumped text whole, so the key names and their order are pinned too.
  EXPECT_EQ(
      marlune::osprint::to_json(expected[0]).dump(),
      R"({"name":"Receipt_80","driver":"Star TSP143","port":"usb://Star/TSP143","receipt":true,"offline":false})");
}

// The state is compared as text, not as a number: "05" is not offline. A queue that reports no
// state counts as online.
TEST_F(CupsTools, PrinterStateFiveAloneIsOffline) {
  reply("lpstat-e", "a\nb\nc\nd\ne\n");
  reply("lpoptions-p.a", "printer-state=5");
  reply("lpoptions-p.b", "printer-state=3");
  reply("lpoptions-p.c", "printer-state=4");
  reply("lpoptions-p.d", "printer-state=05");
  reply("lpoptions-p.e", "");
  std::vector<bool> offline;
  for (const auto& p : marlune::osprint::cups::list()) offline.push_back(p.offline);
  EXPECT_EQ(offline, (std::vector<bool>{true, false, false, false, false}));
}

// The -a form runs only after -e has failed. Its lines hold more than the name, so just the first
// word is taken. When both forms fail the result is an empty list, not an error.
TEST_F(CupsTools, FallsBackToAcceptingListAndGivesNothingWhenBothFail) {
  fail("lpstat-e", "lpstat: invalid option -- 'e'");
  reply("lpstat-a", "Receipt_80 accepting requests since Mon\n");
  const auto printers = marlune::osprint::cups::list();
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "Receipt_80");
  EXPECT_TRUE(printers[0].receipt);

  fail("lpstat-a");
  EXPECT_TRUE(marlune::osprint::cups::list().empty());
  // The first listing made three calls; the second made two, because without a queue name there is
  // nothing to ask lpoptions about.
  EXPECT_EQ(tools(), (std::vector<std::string>{"lpstat -e", "lpstat -a", "lpoptions -p", "lpstat -e", "lpstat -a"}));
}

// A successful run without names is a real answer; only a failed -e leads to the -a form.
TEST_F(CupsTools, AnEmptyListingIsNotRetried) {
  reply("lpstat-e", "\n");
  EXPECT_TRUE(marlune::osprint::cups::list().empty());
  EXPECT_EQ(tools(), (std::vector<std::string>{"lpstat -e"}));
}

// Each name must reach the tools as one unchanged argument. If a shell line were built from it,
// "$(x)" would be expanded and the recorded argument would differ.
TEST_F(CupsTools, QueueNamesStayLiteral) {
  reply("lpstat-e", "$(x)\n`id`;rm -rf x\n");
  reply("lpoptions-p.$(x)", "printer-make-and-model=POS-80");
  const auto printers = marlune::osprint::cups::list();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].name, "$(x)");
  EXPECT_EQ(printers[0].driver, "POS-80");
  EXPECT_EQ(printers[1].name, "`id`;rm -rf x");
  EXPECT_EQ(calls()[1].args, (std::vector<std::string>{"-p", "$(x)"}));
  EXPECT_EQ(calls()[2].args, (std::vector<std::string>{"-p", "`id`;rm -rf x"}));

  ASSERT_TRUE(marlune::osprint::cups::print_raw("$(x)", bytes_of("hi")));
  EXPECT_EQ(calls().back().args, (std::vector<std::string>{"-d", "$(x)", "-o", "raw", "-t", "Marlune receipt"}));
}

// Only A to Z are folded: a small é does not match the listed capital É, while "ÉTIQUETTE" matches
// because its É is the same character. The whole name must match, so "Receipt_8" finds nothing.
// Messages quote the name as asked for; the printer found carries the name as listed.
TEST_F(CupsTools, FindComparesAsciiLettersWithoutCase) {
  reply("lpstat-e", "Receipt_80\nStopped\n\u00c9tiquette\n");
  reply("lpoptions-p.Stopped", "printer-state=5");
  auto found = marlune::osprint::find("receipt_80");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(found) << marlune::to_wire(found.error());
  EXPECT_EQ(found->name, "Receipt_80");
  EXPECT_EQ(marlune::osprint::find("STOPPED").error(), "Printer 'STOPPED' is offline");
  EXPECT_EQ(marlune::osprint::find("\u00e9tiquette").error(), "Printer '\u00e9tiquette' not found");
  EXPECT_TRUE(marlune::osprint::find("\u00c9TIQUETTE").has_value());
  EXPECT_EQ(marlune::osprint::find("Receipt_8").error(), "Printer 'Receipt_8' not found");
}

TEST_F(CupsTools, PrintRawSendsTheBytesThroughLp) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  // The explicit length 10 (ESC, @, five letters, NUL, 0xFF, newline) keeps the NUL; without it
  // the string would end after "hello".
  std::string data("\x1b@hello\0\xff\n", 10);
  ASSERT_TRUE(marlune::osprint::cups::print_raw("Receipt_80", bytes_of(data)));
  ASSERT_EQ(lp_runs(), 1);
  EXPECT_EQ(lp_stdin(0), data);
  const auto c = calls().back();
  EXPECT_EQ(c.tool, "lp");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-d", "Receipt_80", "-o", "raw", "-t", "Marlune receipt"}));
  EXPECT_EQ(c.lc_all, "C");
  EXPECT_EQ(c.lang, "de_DE.UTF-8");  // only LC_ALL is set for lp

  // The error is the tool's name plus its trimmed error text. As lp starts its own text with
  // "lp:", the prefix appears twice.
  fail("lp-d", "  lp: The printer or class does not exist.\n", 1);
  EXPECT_EQ(marlune::osprint::cups::print_raw("Nope", bytes_of("x")).error(),
            "lp: lp: The printer or class does not exist.");
}

// Writes are only gathered; flush sends them as a single job, so "first " and "job" arrive
// together.
TEST_F(CupsTools, RawJobPrintsOneJobPerSuccessfulFlush) {
  marlune::osprint::RawJob job("Receipt_80");
  ASSERT_TRUE(job.flush());  // nothing written: no lp
  EXPECT_EQ(lp_runs(), 0);

  ASSERT_TRUE(job.write_all("first "));
  ASSERT_TRUE(job.write_all("job"));
  ASSERT_TRUE(job.flush());
  ASSERT_TRUE(job.write_all("second"));
  ASSERT_TRUE(job.flush());
  ASSERT_EQ(lp_runs(), 2);
  EXPECT_EQ(lp_stdin(0), "first job");
  EXPECT_EQ(lp_stdin(1), "second");

  // A failed flush keeps its bytes, so the next one that succeeds sends "third" and "+fourth" as
  // one job.
  fail("lp-d", "lp: Unable to connect", 1);
  ASSERT_TRUE(job.write_all("third"));
  auto failed = job.flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IoErrorKind::other);
  EXPECT_EQ(failed.error().text, "lp: lp: Unable to connect");

  reply("lp-d", "");
  ASSERT_TRUE(job.write_all("+fourth"));
  ASSERT_TRUE(job.flush());
  // Takes the last run, so the check does not depend on whether the failed run recorded its input.
  EXPECT_EQ(lp_stdin(lp_runs() - 1), "third+fourth");

  std::uint8_t b[4];
  auto r = job.read(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::unsupported);
  EXPECT_EQ(r.error().text, "Installed printers can't be read from");
  auto exact = job.read_exact(b);
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().text, "Installed printers can't be read from");
}

// Both "windows" and "system" lead to the installed queues here. The device name is matched
// without ASCII case, but lp is given the listed spelling; args[1] is the value after "-d".
TEST_F(CupsTools, SystemTransportPrintsOnTheQueueAsListed) {
  reply("lpstat-e", "Receipt_80\nOff\n");
  reply("lpoptions-p.Off", "printer-state=5");
  ASSERT_TRUE(fiscal_print({.transport = "windows", .device = "RECEIPT_80"}, marlune::base::base64_encode("\x1b@Hi")));
  ASSERT_EQ(lp_runs(), 1);
  EXPECT_EQ(lp_stdin(0), "\x1b@Hi");
  EXPECT_EQ(calls().back().args[1], "Receipt_80");

  // The refusals and the detect calls start no lp, so the run count at the end is still 1.
  EXPECT_EQ(fiscal_print({.transport = "system", .device = "off"}, "").error(), "Printer 'off' is offline");
  EXPECT_EQ(fiscal_print({.transport = "system", .device = "gone"}, "").error(), "Printer 'gone' not found");
  EXPECT_EQ(fiscal_detect({.transport = "system", .device = "receipt_80"}), true);
  EXPECT_EQ(fiscal_detect({.transport = "system", .device = "off"}), false);
  EXPECT_EQ(lp_runs(), 1);
}

TEST(CupsRun, DrainsBothStreamsAndReportsFailures) {
  // Far more than a pipe holds on each stream, standard error first: a
  // reader that drained one stream at a time would wait forever.
  auto big = marlune::osprint::cups::run(
      "sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(big) << marlune::to_wire(big.error());
  EXPECT_EQ(big->size(), 300000u);

  // Standard output comes back untouched, with its spaces and final newline, while the error text
  // below is trimmed and its invalid byte 0xFF becomes U+FFFD.
  EXPECT_EQ(marlune::osprint::cups::run("sh", {"-c", "printf ' out \\n'"}).value(), " out \n");
  EXPECT_EQ(marlune::osprint::cups::run("sh", {"-c", "printf '\\n  bad \\377 thing\\n' >&2; exit 3"}).error(),
            "sh: bad \ufffd thing");
  // Death by a signal is a failure too; nothing was written to standard error, so the text after
  // the tool's name is empty.
  EXPECT_EQ(marlune::osprint::cups::run("sh", {"-c", "kill -TERM $$"}).error(), "sh: ");
  EXPECT_EQ(marlune::osprint::cups::run("sh", {"-c", "printf %s \"$LC_ALL/$LANG\""}).value(), "C/C");
  EXPECT_EQ(marlune::osprint::cups::run("marlune-no-such-tool", {}).error(),
            "marlune-no-such-tool: No such file or directory");
  // read fails at once only when standard input is already at its end, so this shows that a tool
  // without input can't wait for any.
  EXPECT_EQ(marlune::osprint::cups::run("sh", {"-c", "read x || echo empty"}).value(), "empty\n");
}

TEST(CupsRun, AHangingToolIsKilledAfterTheTimeOut) {
  EXPECT_EQ(marlune::osprint::cups::run("sleep", {"30"}, std::chrono::milliseconds(50)).error(),
            "sleep: no answer within 50 ms");
  // This test runs without the stubs, so what lp does depends on the machine. Only the prefix is
  // checked, since a missing tool and a time-out both give it.
  EXPECT_EQ(
      marlune::osprint::cups::print_raw("q", bytes_of("x"), std::chrono::milliseconds(50)).error().message.substr(0, 4),
      "lp: ");
}

}  // namespace
