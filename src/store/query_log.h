// Statement log of the storage layer: recent statements with their timing, for diagnostics.
#pragma once

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "debug/logger.h"
#include "util/thread_annotations.h"

namespace vmq::store {

// Finds the argument placeholders of an SQL statement: "?" or "$" followed by digits.
extern const re2::RE2 replaceArgsRE;

struct statementLog {
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point finish;
  std::string id;
  std::string statement;
  std::string kind;
  std::int64_t rows = 0;
  bool rowsKnown = false;
  std::string error;
};

// StatementLogQueue is a bounded queue shared by all threads; a record offered while it is
// full is dropped rather than waiting.
class StatementLogQueue {
 public:
  explicit StatementLogQueue(size_t capacity) : capacity_(capacity) {}
  size_t Capacity() const { return capacity_; }
  // TryPush adds the record; false when the queue is full.
  bool TryPush(statementLog record);
  std::optional<statementLog> TryPop();
  size_t Size() const;

 private:
  const size_t capacity_;
  mutable util::Mutex mu_;
  std::deque<statementLog> records_ VMQ_GUARDED_BY(mu_);
};

// The statement log, room for 50 records.
extern StatementLogQueue queryLog;

// Timing of one statement text: the count and the total and largest duration.
struct TimingHistogram {
  std::int64_t count = 0;
  std::chrono::nanoseconds total{0};
  std::chrono::nanoseconds max{0};
};

// Per-statement timings, initially empty; take queryHistogramsMu to read or change it.
extern util::Mutex queryHistogramsMu;
extern std::map<std::string, TimingHistogram> queryHistograms VMQ_GUARDED_BY(queryHistogramsMu);

// The storage layer's debug logger (region SQLiteBackups).
extern const debug::Logger dlog;

}  // namespace vmq::store
