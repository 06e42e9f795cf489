// The order of input from the X server to the page, and a scanner's burst
// told apart from typing, with a fake page: what is handed over, dropped or
// asked, and in which order, as keys, presses, answers and timers come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/input_order.hpp"

namespace {

using namespace marlune::shell;

// Every step the rules take, as text, in order.
struct Log : InputSink {
  std::vector<std::string> steps;
  void deliver(std::uint64_t id) override { steps.push_back("deliver " + std::to_string(id)); }
  void discard(std::uint64_t id) override { steps.push_back("discard " + std::to_string(id)); }
  void ask_scan(const std::string& code) override { steps.push_back("ask " + code); }
  void send_marker(std::uint32_t serial) override { steps.push_back("marker " + std::to_string(serial)); }
  void arm(InputTimer t, std::chrono::milliseconds ms) override {
    steps.push_back((t == InputTimer::Scan ? "arm scan " : "arm marker ") + std::to_string(ms.count()));
  }
  void disarm(InputTimer) override {}
  // The steps since the last call, timers left out.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& s : steps)
      if (!s.starts_with("arm")) out.push_back(s);
    steps.clear();
    return out;
  }
};

InputEvent key(std::uint64_t id, std::uint32_t time, InputKind kind, unsigned keycode, std::string text = {},
               bool release = false) {
  return {id, kind, release, time, keycode, std::move(text)};
}
InputEvent ch(std::uint64_t id, std::uint32_t time, char c) {
  return key(id, time, InputKind::Character, static_cast<unsigned>(c), std::string(1, c));
}
InputEvent up(std::uint64_t id, std::uint32_t time, char c) {
  return key(id, time, InputKind::Character, static_cast<unsigned>(c), std::string(1, c), true);
}
InputEvent enter(std::uint64_t id, std::uint32_t time, bool release = false) {
  return key(id, time, InputKind::Enter, 36, {}, release);
}
InputEvent press(std::uint64_t id, std::uint32_t time) { return {id, InputKind::Press, false, time, 0, {}}; }
InputEvent rest(std::uint64_t id, std::uint32_t time) { return {id, InputKind::PointerRest, false, time, 0, {}}; }

using Steps = std::vector<std::string>;

struct InputOrderTest : ::testing::Test {
  Log log;
  InputOrder order{log};
  std::uint64_t next = 1;

  // A code typed `gap` ms a key from `at`, each key pressed and released;
  // the ids of the presses.
  std::vector<std::uint64_t> type(const std::string& code, std::uint32_t at, std::uint32_t gap) {
    std::vector<std::uint64_t> ids;
    for (char c : code) {
      ids.push_back(next);
      order.event(ch(next++, at, c));
      order.event(up(next++, at + 1, c));
      at += gap;
    }
    return ids;
  }
};

TEST_F(InputOrderTest, KeysAtAPersonsPaceReachThePageInOrderAtTheLatestAfterTheScannersPace) {
  order.event(ch(1, 1000, '1'));
  EXPECT_EQ(log.take(), Steps{}) << "a lone key waits to see whether a scanner's keys follow";
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"deliver 1"}));
  order.event(up(2, 1080, '1'));
  order.event(ch(3, 1150, '2'));
  order.event(ch(4, 1300, '5'));  // 150 ms on: the key before goes at once
  EXPECT_EQ(log.take(), (Steps{"deliver 2", "deliver 3"}));
  // A roll of two keys, then Enter: both keys, then the Enter.
  order.event(ch(5, 1310, '0'));
  order.event(enter(6, 1330));
  EXPECT_EQ(log.take(), (Steps{"deliver 4", "deliver 5", "deliver 6"}));
}

TEST_F(InputOrderTest, AScannersCodeIsAskedOnceAndTakenNoneOfItsKeysReachesThePage) {
  auto ids = type("3830001000028", 5000, 3);
  EXPECT_EQ(log.take(), Steps{}) << "nothing of a burst reaches the page before it is judged";
  order.event(enter(100, 5040));
  EXPECT_EQ(log.take(), (Steps{"ask 3830001000028"}));
  order.scan_answered(0);
  Steps dropped = log.take();
  EXPECT_EQ(dropped.size(), 27u) << "13 keys, their releases and the Enter";
  for (const auto& s : dropped) EXPECT_TRUE(s.starts_with("discard")) << s;
  order.event(enter(101, 5060, true));
  EXPECT_EQ(log.take(), (Steps{"discard 101"})) << "the Enter's release follows its press";
}

TEST_F(InputOrderTest, ACodeThePageDoesNotTakeReachesItAsTypedWithItsEnter) {
  type("Milk", 5000, 10);
  order.event(enter(100, 5070));
  EXPECT_EQ(log.take(), (Steps{"ask Milk"}));
  order.scan_answered(std::nullopt);
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "deliver 6",
                               "deliver 7", "deliver 8", "deliver 100"}));
}

TEST_F(InputOrderTest, KeysTypedJustBeforeAScanAreTypedAndTheScanIsTaken) {
  type("3", 100, 5);
  type("8000500", 120, 3);  // within the scanner's pace of the typed key
  order.event(enter(100, 150));
  EXPECT_EQ(log.take(), (Steps{"ask 38000500"}));
  order.scan_answered(1);
  Steps after = log.take();
  ASSERT_EQ(after.size(), 17u);
  EXPECT_EQ(after[0], "deliver 1");
  EXPECT_EQ(after[1], "deliver 2");
  for (std::size_t i = 2; i < after.size(); ++i) EXPECT_TRUE(after[i].starts_with("discard")) << after[i];
}

TEST_F(InputOrderTest, ABurstEndsAtItsGapAndKeysWithinTheGapBelongToIt) {
  // Four at a scanner's pace make a burst; from then on a key 90 ms later still
  // belongs to it (the scanner's rule is 100 ms), and the gap timer ends it.
  for (std::uint32_t i = 0; i < 4; ++i) order.event(ch(i + 1, 7000 + i * 5, static_cast<char>('0' + i)));
  order.event(ch(5, 7105, '4'));
  EXPECT_EQ(log.take(), Steps{});
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"ask 01234"}));
  // Three fast keys are no burst: typed, once the pace runs out.
  order.scan_answered(0);
  log.take();
  next = 6;
  type("abc", 9000, 5);
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"deliver 6", "deliver 7", "deliver 8", "deliver 9", "deliver 10", "deliver 11"}));
}

// A press on Register within a scan's gap: the scan counts first, and the
// press reaches the page only once the code is added.
TEST_F(InputOrderTest, APressWithinAScansGapEndsItAndComesAfterIt) {
  type("8000500", 1000, 3);
  order.event(press(50, 1040));
  order.event(rest(51, 1090));
  EXPECT_EQ(log.take(), (Steps{"ask 8000500"}));
  order.scan_answered(0);
  Steps after = log.take();
  ASSERT_EQ(after.size(), 16u);
  EXPECT_EQ(after[14], "deliver 50");
  EXPECT_EQ(after[15], "deliver 51");
}

TEST_F(InputOrderTest, AnEnterWellAfterTheBurstIsNotItsAndShiftWithinItKeepsItWhole) {
  order.event(key(1, 100, InputKind::Modifier, 50));
  order.event(ch(2, 101, 'A'));
  order.event(key(3, 102, InputKind::Modifier, 50, {}, true));
  order.event(ch(4, 104, 'B'));
  order.event(ch(5, 107, '1'));
  order.event(ch(6, 110, '2'));
  order.event(enter(7, 400));
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "ask AB12"})) << "Shift is no key of the code and does not break it";
  order.scan_answered(0);
  EXPECT_EQ(log.take(), (Steps{"discard 2", "deliver 3", "discard 4", "discard 5", "discard 6", "deliver 7"}));
}

TEST_F(InputOrderTest, APressWaitsForTheKeysHandedOverBeforeItAndKeysAfterItWaitForThePress) {
  order.event(ch(1, 100, '5'));
  order.event(ch(2, 250, '0'));
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "deliver 2"}));
  order.event(press(3, 400));
  EXPECT_EQ(log.take(), (Steps{"marker 1"})) << "the page may still be handling the two keys";
  order.event(rest(4, 480));
  order.event(ch(5, 600, '7'));
  order.event(enter(6, 800));
  EXPECT_EQ(log.take(), Steps{});
  order.marker_back(1);
  EXPECT_EQ(log.take(), (Steps{"deliver 3", "deliver 4", "deliver 5", "deliver 6"}));
  // Keys again, then a press: a marker again; with none handed over since, none.
  order.event(press(7, 900));
  EXPECT_EQ(log.take(), (Steps{"marker 2"}));
  order.marker_back(2);
  order.event(rest(8, 950));
  order.event(press(9, 1100));
  EXPECT_EQ(log.take(), (Steps{"deliver 7", "deliver 8", "deliver 9"}));
}

TEST_F(InputOrderTest, AScanWaitsForTheKeysBeforeItAndWhatComesMeanwhileWaitsForTheScan) {
  order.event(key(1, 100, InputKind::OtherKey, 68));  // F2
  EXPECT_EQ(log.take(), (Steps{"deliver 1"}));
  type("8000500", 1000, 2);
  order.event(enter(50, 1020));
  EXPECT_EQ(log.take(), (Steps{"marker 1"}));
  order.event(press(51, 1800));  // the cashier's next click, made after the scan
  order.event(ch(52, 1900, '5'));
  order.marker_back(1);
  EXPECT_EQ(log.take(), (Steps{"ask 8000500"}));
  order.scan_answered(0);
  Steps after = log.take();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 1], "deliver 51") << "the click comes after the scan and no key of it";
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"deliver 52"}));
}

TEST_F(InputOrderTest, AMarkerThatDoesNotComeBackOrALateOneHoldsNothingForEver) {
  order.event(key(1, 100, InputKind::OtherKey, 9));
  order.event(press(2, 200));
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "marker 1"}));
  order.timer(InputTimer::Marker);
  EXPECT_EQ(log.take(), (Steps{"deliver 2"}));
  order.event(key(3, 300, InputKind::OtherKey, 9));
  order.event(press(4, 400));
  EXPECT_EQ(log.take(), (Steps{"deliver 3", "marker 2"}));
  order.marker_back(1);
  EXPECT_EQ(log.take(), Steps{}) << "the first marker's late return says nothing of the keys since";
  order.page_reset();
  EXPECT_EQ(log.take(), (Steps{"deliver 4"})) << "a new page has nothing waiting";
}

TEST_F(InputOrderTest, InputNoDeviceMadeIsNeverHeldNorWaitsForAMarker) {
  order.event(ch(1, 0, 'a'));
  order.event(ch(2, 0, 'b'));
  order.event(ch(3, 0, 'c'));
  order.event(ch(4, 0, 'd'));
  order.event(press(5, 0));
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "deliver 2", "deliver 3", "deliver 4", "deliver 5"}));
}

}  // namespace
