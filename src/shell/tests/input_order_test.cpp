// The order of input from the X server to the page, and a scanner's burst
// told apart from typing, with a fake page: what is handed over, dropped or
// asked, and in which order, as keys, presses, answers and timers come, and
// what the X server's own events are to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/input_classify.hpp"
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
    if (t == InputTimer::Scan) scan = {now, ms};
  }
  void disarm(InputTimer t) override {
    if (t == InputTimer::Scan) scan.reset();
  }
  // The time of the input being handled, and the scan timer armed then, if
  // any: when and for how long.
  std::uint32_t now = 0;
  struct Armed {
    std::uint32_t at;
    std::chrono::milliseconds wait;
  };
  std::optional<Armed> scan;
  std::int64_t scan_wait() const { return scan ? scan->wait.count() : 0; }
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

// Events as the X server gives them to the window.
GdkEvent x_key(GdkEventType type, guint32 time, guint keyval, guint16 keycode, guint state = 0) {
  GdkEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.key.type = type;
  ev.key.time = time;
  ev.key.state = state;
  ev.key.keyval = keyval;
  ev.key.hardware_keycode = keycode;
  ev.key.is_modifier = keyval == GDK_KEY_Shift_L;
  return ev;
}
GdkEvent x_pointer(GdkEventType type, guint32 time) {
  GdkEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE)
    ev.button.time = time;
  else
    ev.touch.time = time;
  return ev;
}

using Steps = std::vector<std::string>;

struct InputOrderTest : ::testing::Test {
  Log log;
  InputOrder order{log};
  std::uint64_t next = 1;

  // Input at the time it was made: the scan timer, when due by then, has
  // run out first.
  void at(const InputEvent& e) {
    if (log.scan && log.scan->at + log.scan->wait.count() <= e.time) {
      log.scan.reset();
      order.timer(InputTimer::Scan);
    }
    log.now = e.time;
    order.event(e);
  }

  // An X server's event, as the window's filter hands it to the order.
  void at(const GdkEvent& ev) {
    InputEvent e = classify(&ev);
    e.id = next++;
    at(e);
  }

  // A code typed `gap` ms a key from `when`, each key pressed and released;
  // the ids of the presses.
  std::vector<std::uint64_t> type(const std::string& code, std::uint32_t when, std::uint32_t gap) {
    std::vector<std::uint64_t> ids;
    for (char c : code) {
      ids.push_back(next);
      at(ch(next++, when, c));
      at(up(next++, when + 1, c));
      when += gap;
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
  // Four at a scanner's pace make a burst; from then on its timer is the
  // 100 ms gap, so a scanner pausing 60 or 90 ms inside a code gives one code.
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log.scan_wait(), i == 0 ? 0 : kScanPaceMs) << "key " << i;
    at(ch(i + 1, 7000 + i * 5, static_cast<char>('0' + i)));
  }
  EXPECT_EQ(log.scan_wait(), kScanGapMs);
  at(ch(5, 7075, '4'));
  at(ch(6, 7165, '5'));
  EXPECT_EQ(log.take(), Steps{});
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"ask 012345"}));
  // Three fast keys are no burst: typed, once the pace runs out.
  order.scan_answered(0);
  log.take();
  next = 7;
  type("abc", 9000, 5);
  EXPECT_EQ(log.scan_wait(), kScanPaceMs);
  order.timer(InputTimer::Scan);
  EXPECT_EQ(log.take(), (Steps{"deliver 7", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "deliver 12"}));
}

// A scanner's Enter within the gap after the code's last key is the code's
// and goes with it; a later one is the cashier's and reaches the page after it.
struct EnterAfterACode : InputOrderTest, ::testing::WithParamInterface<std::pair<std::uint32_t, bool>> {};

TEST_P(EnterAfterACode, IsTheCodesWithinTheGap) {
  auto [after, the_codes] = GetParam();
  type("8000500", 1000, 3);  // the last key at 1018
  at(enter(100, 1018 + after));
  EXPECT_EQ(log.take(), (Steps{"ask 8000500"}));
  order.scan_answered(0);
  Steps dropped = log.take();
  ASSERT_EQ(dropped.size(), 15u);
  EXPECT_EQ(dropped.back(), the_codes ? "discard 100" : "deliver 100");
}

INSTANTIATE_TEST_SUITE_P(Gaps, EnterAfterACode,
                         ::testing::Values(std::pair{5u, true}, std::pair{60u, true}, std::pair{95u, true},
                                           std::pair{130u, false}));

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
  // A capital inside a code: Shift down, the letter, Shift up, more digits.
  next = 8;
  type("5901", 500, 3);
  at(key(next++, 510, InputKind::Modifier, 50));
  type("C", 511, 3);
  at(key(next++, 513, InputKind::Modifier, 50, {}, true));
  type("23", 515, 3);
  at(enter(next++, 521));
  EXPECT_EQ(log.take(), (Steps{"marker 1"})) << "the Enter handed over before";
  order.marker_back(1);
  EXPECT_EQ(log.take(), (Steps{"ask 5901C23"}));
  order.scan_answered(0);
  Steps dropped = log.take();
  EXPECT_EQ(dropped.size(), 17u) << "seven keys, their releases, Shift's two and the Enter";
  for (const auto& s : dropped) EXPECT_TRUE(s.starts_with("discard")) << s;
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

// Shift only picks which character a key types: a code with capitals,
// typed with Shift held for its letters, is one code.
TEST_F(InputOrderTest, CapitalsTypedWithShiftHeldAreCharactersOfTheCode) {
  auto tap = [&](guint keyval, guint16 keycode, guint state) {
    at(x_key(GDK_KEY_PRESS, log.now + 2, keyval, keycode, state));
    at(x_key(GDK_KEY_RELEASE, log.now + 1, keyval, keycode, state));
  };
  at(x_key(GDK_KEY_PRESS, 100, GDK_KEY_Shift_L, 50));
  tap(GDK_KEY_A, 38, GDK_SHIFT_MASK);
  tap(GDK_KEY_B, 56, GDK_SHIFT_MASK);
  at(x_key(GDK_KEY_RELEASE, log.now + 1, GDK_KEY_Shift_L, 50, GDK_SHIFT_MASK));
  tap(GDK_KEY_1, 10, 0);
  tap(GDK_KEY_2, 11, 0);
  at(x_key(GDK_KEY_PRESS, log.now + 3, GDK_KEY_Return, 36));
  EXPECT_EQ(log.take(), (Steps{"deliver 1", "ask AB12"}));
}

// A touch's beginning can move the focus as a click can: it waits until the
// keys handed over before it are handled, and what follows waits for it.
TEST_F(InputOrderTest, ATouchWaitsBehindTheKeysHandedOverBeforeItAsAClickDoes) {
  std::uint32_t marker = 0;
  for (auto [begin, end] : {std::pair{GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}, {GDK_TOUCH_BEGIN, GDK_TOUCH_END}}) {
    SCOPED_TRACE(begin == GDK_TOUCH_BEGIN ? "a touch" : "a click");
    const auto first = next;
    const std::uint32_t t = log.now + 1000;
    at(x_key(GDK_KEY_PRESS, t, GDK_KEY_5, 14));
    at(x_key(GDK_KEY_RELEASE, t + 1, GDK_KEY_5, 14));
    at(x_pointer(begin, t + 300));
    EXPECT_EQ(log.take(), (Steps{"deliver " + std::to_string(first), "deliver " + std::to_string(first + 1),
                                 "marker " + std::to_string(++marker)}));
    if (begin == GDK_TOUCH_BEGIN) at(x_pointer(GDK_TOUCH_UPDATE, t + 320));
    at(x_pointer(end, t + 350));
    EXPECT_EQ(log.take(), Steps{});
    order.marker_back(marker);
    Steps after = log.take();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "deliver " + std::to_string(first + 2));
    EXPECT_EQ(after.size(), next - first - 2);
  }
}

}  // namespace
