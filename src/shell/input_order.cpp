#include "shell/input_order.hpp"

#include <utility>

namespace marlune::shell {

namespace {

bool is_key(const InputEvent& e) { return e.kind != InputKind::Press && e.kind != InputKind::PointerRest; }

}  // namespace

void InputOrder::event(const InputEvent& e) { group(e); }

void InputOrder::group(const InputEvent& e) {
  // Input no device made is never held; it ends a run, as other input does.
  if (e.time == 0 || (run_.empty() && (e.kind != InputKind::Character || e.release))) {
    end_run();
    queue({{e}, {}});
    return;
  }
  if (run_.empty()) {
    start_run(e);
    return;
  }
  // Releases, modifiers and a button's release keep their place in the run.
  if (e.release || e.kind == InputKind::Modifier || e.kind == InputKind::PointerRest) {
    run_.push_back(e);
    return;
  }
  const std::uint32_t gap = e.time - run_last_;  // X time wraps; so does this
  if (e.kind == InputKind::Character && gap < (run_burst_ ? kScanGapMs : kScanPaceMs)) {
    run_.push_back(e);
    run_code_ += e.text;
    run_last_ = e.time;
    if (++run_chars_ >= kScanMinLength) run_burst_ = true;
    sink_.arm(InputTimer::Scan, std::chrono::milliseconds(run_burst_ ? kScanGapMs : kScanPaceMs));
    return;
  }
  // A scanner's closing Enter belongs to its code.
  if (e.kind == InputKind::Enter && run_burst_ && gap < kScanGapMs) {
    run_.push_back(e);
    end_run();
    return;
  }
  end_run();
  group(e);
}

void InputOrder::start_run(const InputEvent& e) {
  run_ = {e};
  run_code_ = e.text;
  run_chars_ = 1;
  run_last_ = e.time;
  run_burst_ = false;
  sink_.arm(InputTimer::Scan, std::chrono::milliseconds(kScanPaceMs));
}

// A burst goes to the page as one question; a shorter run was typed.
void InputOrder::end_run() {
  if (run_.empty()) return;
  sink_.disarm(InputTimer::Scan);
  std::vector<InputEvent> events = std::move(run_);
  run_.clear();
  if (run_burst_) {
    queue({std::move(events), std::move(run_code_)});
  } else {
    for (auto& e : events) items_.push_back({{std::move(e)}, {}});
    drain();
  }
  run_code_.clear();
  run_chars_ = 0;
  run_burst_ = false;
}

void InputOrder::timer(InputTimer timer) {
  if (timer == InputTimer::Scan) {
    end_run();
  } else if (wait_ == Wait::Marker) {
    wait_ = Wait::None;
    unsynced_ = false;
    drain();
  }
}

void InputOrder::queue(Item item) {
  items_.push_back(std::move(item));
  drain();
}

// Hands items over in order. A press and a scan question travel apart from
// the keys, so they first wait until the keys before them are handled.
void InputOrder::drain() {
  while (wait_ == Wait::None && !items_.empty()) {
    Item& item = items_.front();
    const InputEvent& first = item.events.front();
    const bool apart = !item.code.empty() || (first.kind == InputKind::Press && first.time != 0);
    if (apart && unsynced_) {
      wait_ = Wait::Marker;
      sink_.arm(InputTimer::Marker, kMarkerWait);
      sink_.send_marker(++marker_);
      return;
    }
    if (!item.code.empty()) {
      wait_ = Wait::Answer;
      sink_.ask_scan(item.code);
      return;
    }
    InputEvent e = std::move(item.events.front());
    items_.pop_front();
    hand_over(e);
  }
}

void InputOrder::hand_over(const InputEvent& e) {
  if (is_key(e) && e.release) {
    auto down = dropped_down_.find(e.keycode);
    if (down != dropped_down_.end()) {
      dropped_down_.erase(down);
      sink_.discard(e.id);
      return;
    }
  }
  sink_.deliver(e.id);
  // Shift and the like change nothing the page shows.
  if (is_key(e) && e.kind != InputKind::Modifier) unsynced_ = true;
}

void InputOrder::scan_answered(std::optional<std::size_t> from) {
  if (wait_ != Wait::Answer) return;
  wait_ = Wait::None;
  Item burst = std::move(items_.front());
  items_.pop_front();
  if (from) {
    drop_burst(burst, *from);
  } else {
    for (const auto& e : burst.events) hand_over(e);
  }
  drain();
}

// The characters before `from` were typed and go on; the scan's keys go,
// with their releases (now or when they come); what else came among them (a
// release of an earlier key, a button's) goes on.
void InputOrder::drop_burst(const Item& burst, std::size_t from) {
  std::multiset<unsigned> down;
  std::size_t chars = 0;
  for (const auto& e : burst.events) {
    if (e.kind == InputKind::Character && !e.release) ++chars;
    if (chars <= from) {
      hand_over(e);
    } else if (!is_key(e)) {
      hand_over(e);
    } else if (!e.release) {
      down.insert(e.keycode);
      sink_.discard(e.id);
    } else if (auto it = down.find(e.keycode); it != down.end()) {
      down.erase(it);
      sink_.discard(e.id);
    } else {
      hand_over(e);
    }
  }
  dropped_down_.insert(down.begin(), down.end());
}

void InputOrder::marker_back(std::uint32_t serial) {
  if (wait_ != Wait::Marker || serial != marker_) return;
  sink_.disarm(InputTimer::Marker);
  wait_ = Wait::None;
  unsynced_ = false;
  drain();
}

void InputOrder::page_reset() {
  unsynced_ = false;
  if (wait_ == Wait::Marker) {
    sink_.disarm(InputTimer::Marker);
    wait_ = Wait::None;
  }
  drain();
}

}  // namespace marlune::shell
