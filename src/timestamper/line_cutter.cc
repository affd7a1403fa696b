/*
 * Cuts input into pieces and stamps the first piece of each line. Feed searches only the room left
 * in the current piece, and Emit joins the bytes held in partial_ with the new ones. That state
 * lasts between calls, so input may be split at any byte.
 */
#include "timestamper/line_cutter.h"

#include <algorithm>
#include <cstring>

namespace vmq::timestamper {

void LineCutter::Emit(std::string_view tail, bool endsLine, std::string& out) {
  if (atLineStart_) {
    // Formatted at most once per Feed or Finish, and not at all when no line starts.
    if (!stampReady_) {
      formatter_.Format(now_, stamp_);
      stamp_[kStampSize] = ' ';
      stampReady_ = true;
    }
    out.append(stamp_, kStampSize + 1);
  }
  out.append(partial_);
  out.append(tail);
  if (endsLine) out.push_back('\n');
  partial_.clear();
  atLineStart_ = endsLine;
}

void LineCutter::Feed(std::string_view data, const timespec& now, std::string& out) {
  now_ = now;
  stampReady_ = false;
  while (!data.empty()) {
    const size_t room = kPieceSize - partial_.size();
    const size_t avail = std::min(room, data.size());
    const auto* nl = static_cast<const char*>(std::memchr(data.data(), '\n', avail));
    if (nl != nullptr) {
      const size_t len = static_cast<size_t>(nl - data.data());
      std::string_view text = data.substr(0, len);
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
      } else if (text.empty() && !partial_.empty() && partial_.back() == '\r') {
        partial_.pop_back();
      }
      Emit(text, true, out);
      data.remove_prefix(len + 1);
    } else if (avail == room) {
      // The piece is full (room is never 0). A "\r" at its end may begin a line end, so it
      // waits for the next piece.
      std::string_view text = data.substr(0, room);
      data.remove_prefix(room);
      const bool heldBack = text.back() == '\r';
      if (heldBack) text.remove_suffix(1);
      Emit(text, false, out);
      if (heldBack) partial_.push_back('\r');
    } else {
      partial_.append(data);
      data = {};
    }
  }
}

void LineCutter::Finish(const timespec& now, std::string& out) {
  now_ = now;
  stampReady_ = false;
  // A "\r" still held here has no "\n" after it, so it is written as text.
  if (!partial_.empty() || !atLineStart_) Emit({}, true, out);
}

}  // namespace vmq::timestamper
