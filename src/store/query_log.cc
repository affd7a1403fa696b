/*
 * Implements a bounded first-in, first-out queue of statement records and defines the storage
 * layer's shared diagnostic objects. Neither push nor pop waits for the queue's state to change: a
 * full queue refuses the new record, an empty one gives nullopt.
 */
#include "store/query_log.h"

namespace vmq::store {

const re2::RE2 replaceArgsRE(R"((\?)|(\$\d+))");

bool StatementLogQueue::TryPush(statementLog record) {
  util::MutexLock lock(mu_);
  if (records_.size() >= capacity_) return false;
  records_.push_back(std::move(record));
  return true;
}

std::optional<statementLog> StatementLogQueue::TryPop() {
  util::MutexLock lock(mu_);
  if (records_.empty()) return std::nullopt;
  statementLog r = std::move(records_.front());
  records_.pop_front();
  return r;
}

size_t StatementLogQueue::Size() const {
  util::MutexLock lock(mu_);
  return records_.size();
}

StatementLogQueue queryLog(50);
util::Mutex queryHistogramsMu;
std::map<std::string, TimingHistogram> queryHistograms;

const debug::Logger dlog = debug::NewLogger(debug::ProductRegion::SQLiteBackups);

}  // namespace vmq::store
