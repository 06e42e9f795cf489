/*
 * Plays queued steps to a reader and records what is written. read() works on the front step and
 * removes it once it is used up, while write() and flush() first use up their own queues of
 * failures. A time-out moves the attached clock, if there is one, and never really waits.
 */
#include "support/scripted_stream.hpp"

#include <algorithm>
#include <cstring>

namespace testkit {

ScriptedStream& ScriptedStream::bytes(std::span<const std::uint8_t> data) {
  // Empty data adds no step, because a read that answers 0 would look like the end of the stream.
  if (!data.empty()) steps_.push_back({Step::Type::bytes, {data.begin(), data.end()}, 0, {}});
  return *this;
}

ScriptedStream& ScriptedStream::silence(int reads) {
  if (reads > 0) steps_.push_back({Step::Type::silence, {}, reads, {}});
  return *this;
}

ScriptedStream& ScriptedStream::end() {
  steps_.push_back({Step::Type::end, {}, 0, {}});
  return *this;
}

ScriptedStream& ScriptedStream::read_error(IoErrorKind kind, std::string text) {
  steps_.push_back({Step::Type::error, {}, 0, IoError{kind, std::move(text)}});
  return *this;
}

ScriptedStream& ScriptedStream::fail_write(IoErrorKind kind, std::string text) {
  write_failures_.push_back(IoError{kind, std::move(text)});
  return *this;
}

ScriptedStream& ScriptedStream::fail_flush(IoErrorKind kind, std::string text) {
  flush_failures_.push_back(IoError{kind, std::move(text)});
  return *this;
}

IoResult<std::size_t> ScriptedStream::read(std::span<std::uint8_t> buf) {
  ++reads_;
  if (buf.empty()) return 0;
  const auto time_out = [this]() -> IoResult<std::size_t> {
    if (clock_) clock_->advance(read_timeout_);
    return std::unexpected(IoError{IoErrorKind::timed_out, "Operation timed out"});
  };
  if (ended_) return 0;
  if (steps_.empty()) return time_out();
  Step& step = steps_.front();
  switch (step.type) {
    case Step::Type::bytes: {
      // A five-byte step read with a three-byte buffer gives three bytes, then two; only then is
      // the step removed.
      const std::size_t n = std::min(buf.size(), step.data.size());
      std::memcpy(buf.data(), step.data.data(), n);
      step.data.erase(step.data.begin(), step.data.begin() + static_cast<std::ptrdiff_t>(n));
      if (step.data.empty()) steps_.pop_front();
      return n;
    }
    case Step::Type::silence:
      if (--step.count == 0) steps_.pop_front();
      return time_out();
    case Step::Type::end:
      steps_.pop_front();
      ended_ = true;
      return 0;
    case Step::Type::error: {
      // Moved out first, since pop_front destroys the step that holds it.
      IoError error = std::move(step.error);
      steps_.pop_front();
      return std::unexpected(std::move(error));
    }
  }
  return 0;
}

IoResult<std::size_t> ScriptedStream::write(std::span<const std::uint8_t> buf) {
  if (!write_failures_.empty()) {
    IoError error = std::move(write_failures_.front());
    write_failures_.pop_front();
    return std::unexpected(std::move(error));
  }
  // With max_write_ at 4, a ten-byte buffer records and reports 4, and the caller must send the
  // other 6 itself.
  const auto taken = buf.first(std::min(buf.size(), max_write_));
  written_.insert(written_.end(), taken.begin(), taken.end());
  writes_.emplace_back(taken.begin(), taken.end());
  // Called after recording, so the hook sees this write in written(), and steps it adds are there
  // for the next read.
  if (on_write_) on_write_(*this, taken);
  return taken.size();
}

IoResult<void> ScriptedStream::flush() {
  if (!flush_failures_.empty()) {
    IoError error = std::move(flush_failures_.front());
    flush_failures_.pop_front();
    return std::unexpected(std::move(error));
  }
  flushes_.push_back(written_.size());
  return {};
}

}  // namespace testkit
