// Whether libcurl, in its default settings, would send a request through a proxy named in the
// environment. The agent's own small client speaks plain HTTP to the server itself only; an
// address that libcurl would reach through a proxy is left to libcurl.
#pragma once

#include <string_view>

namespace vmq::metrics {

// ProxyFromEnvironmentApplies mirrors libcurl's reading of the environment for a request to
// host by scheme: no_proxy (else NO_PROXY) listing the host, "*", a domain it ends in or an
// IPv4 range, means no proxy; otherwise <scheme>_proxy (for http only the lower-case
// http_proxy, which a CGI environment cannot set through a "Proxy:" request header; for other
// schemes that, else the upper-case form), else all_proxy, else ALL_PROXY. Empty values count
// as unset. host is a name or a dotted IPv4 address, as the URL writes it.
bool ProxyFromEnvironmentApplies(std::string_view scheme, std::string_view host);

// NoProxyMatches is the no_proxy test alone: whether the comma- or blank-separated list names
// host (a name, or an IPv4 address in dotted form).
bool NoProxyMatches(std::string_view noProxy, std::string_view host);

}  // namespace vmq::metrics
