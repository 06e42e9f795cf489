// The order of a person's input, kept from the X server to the page, and a
// barcode scanner told apart from typing.
//
// WebKit hands the page one key at a time and sends the next only once the
// page has handled the one before, while a click travels on its own and can
// overtake keys still waiting; and a scanner types a whole code in a few
// milliseconds, so on a busy machine its keys, each handled by the page in
// turn, queue up behind each other. Here, before WebKit queues anything,
// the keys are seen as the X server made them:
// - a run of characters at a scanner's pace (each under kScanPaceMs after
//   the one before) that reaches kScanMinLength goes on while each comes
//   within kScanGapMs, and ends with Enter, a gap, or any other input; the
//   page is then asked once which trailing part of it, if any, is a scan
//   (a key typed just before a scan can join it). The keys of a part taken
//   never reach the page; the others reach it as they were typed.
//   Shorter runs are typing and go on after at most kScanPaceMs.
// - a press (a button or a touch) and a scan question wait until the keys
//   handed to the page before them are handled, so each acts on what the
//   person saw: a marker key sent behind those keys comes back once they are.
// The rules know nothing of GTK; InputSink does what they decide.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune::shell {

inline constexpr std::uint32_t kScanPaceMs = 40;
inline constexpr std::uint32_t kScanGapMs = 100;
inline constexpr std::size_t kScanMinLength = 4;
// A marker that never comes back (the page went away) holds input no longer.
inline constexpr std::chrono::milliseconds kMarkerWait{2000};

enum class InputKind {
  Character,  // a key that types one printable character (no Ctrl, Alt or Super)
  Enter,
  OtherKey,
  Modifier,  // Shift and the like
  Press,     // a pointer button or a touch beginning: it can move the focus
  PointerRest,  // a button's release, a touch's move or end
};

struct InputEvent {
  std::uint64_t id = 0;  // the caller's handle
  InputKind kind = InputKind::OtherKey;
  bool release = false;  // for keys
  // When the X server made it, in ms; 0 for input that no device made (a
  // driver's), which is never held.
  std::uint32_t time = 0;
  unsigned keycode = 0;  // pairs a key's release with its press
  std::string text;      // a Character's, UTF-8
};

enum class InputTimer { Scan, Marker };

class InputSink {
 public:
  virtual ~InputSink() = default;
  // Hands the event to the page now.
  virtual void deliver(std::uint64_t id) = 0;
  // The event was a scan's: it never reaches the page.
  virtual void discard(std::uint64_t id) = 0;
  // Asks the page which trailing part of `code` of at least kScanMinLength
  // characters, the longest first, is a scan; the answer comes to scan_answered.
  virtual void ask_scan(const std::string& code) = 0;
  // Sends a key behind those handed over; marker_back(serial) once it came back.
  virtual void send_marker(std::uint32_t serial) = 0;
  // One timer of each kind: arming again replaces it.
  virtual void arm(InputTimer timer, std::chrono::milliseconds wait) = 0;
  virtual void disarm(InputTimer timer) = 0;
};

class InputOrder {
 public:
  explicit InputOrder(InputSink& sink) : sink_(sink) {}

  void event(const InputEvent& e);
  void timer(InputTimer timer);
  // The scan began at this character of the code; nullopt: none was one.
  void scan_answered(std::optional<std::size_t> from);
  void marker_back(std::uint32_t serial);
  // A new page (or none): nothing it had been handed is waited for.
  void page_reset();

 private:
  // A scanner's burst as one item, or one event, in the order they came.
  struct Item {
    std::vector<InputEvent> events;
    std::string code;  // a burst's; empty for a single event
  };

  // Stage one: characters grouped into runs.
  void group(const InputEvent& e);
  void start_run(const InputEvent& e);
  void end_run();

  // Stage two: items handed over in order.
  void queue(Item item);
  void drain();
  void hand_over(const InputEvent& e);
  void drop_burst(const Item& burst, std::size_t from);

  InputSink& sink_;

  std::vector<InputEvent> run_;
  std::string run_code_;
  std::size_t run_chars_ = 0;
  std::uint32_t run_last_ = 0;
  bool run_burst_ = false;

  std::deque<Item> items_;
  enum class Wait { None, Marker, Answer } wait_ = Wait::None;
  // Keys handed to the page since the last marker came back.
  bool unsynced_ = false;
  // The marker waited for; an older one coming back late proves nothing.
  std::uint32_t marker_ = 0;
  // Keys of a dropped scan whose release is still to come.
  std::multiset<unsigned> dropped_down_;
};

}  // namespace marlune::shell
