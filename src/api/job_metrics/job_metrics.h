// The report that jobgauge posts to the hosting server for one sample of a job.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace vmq::job_metrics {

struct JobMetricsUpdateRequest {
  double CPU = 0;      // percent of one processor, averaged over the job's life so far
  int64_t Mem = 0;     // virtual memory size in bytes
  std::string Secret;  // the job's shared secret, sent back unchanged

  // Json is the wire form {"cpu":..,"mem":..,"secret":".."}, keys in that order and none
  // omitted. Fails only for a CPU value that JSON cannot express (NaN, infinity).
  util::Result<std::string> Json() const;
};

// AppendJsonString appends s as a JSON string. Bytes that are not UTF-8 become U+FFFD, so
// the document stays valid JSON.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace vmq::job_metrics
