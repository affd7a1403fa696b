// Fixed tables for reading the package descriptions of deployed bundles.
#pragma once

#include <map>
#include <string>

namespace vmq::manifest {

// Package description fields written by GitHub installs, renamed to their generic remote form.
extern const std::map<std::string, std::string> githubRemoteRename;

// Bioconductor repository names and the path each adds to the Bioconductor address.
extern const std::map<std::string, std::string> biocRepoSuffixes;

}  // namespace vmq::manifest
