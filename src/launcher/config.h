// Where the job launcher is, as the server's other parts see it.
#pragma once

#include <string>
#include <string_view>

namespace vmq::launcher {

struct Config {
  std::string URL;      // scheme, host name and port, without a trailing slash
  std::string Cluster;  // "Local" or "Kubernetes"
  bool TraceNewJobs = false;

  // NewURL is URL followed by path; the caller supplies the leading "/".
  std::string NewURL(std::string_view path) const { return URL + std::string(path); }
  bool Kubernetes() const { return Cluster == "Kubernetes"; }
};

}  // namespace vmq::launcher
