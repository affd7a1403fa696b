#include "manifest/manifest.h"

namespace vmq::manifest {

const std::map<std::string, std::string> githubRemoteRename = {
    {"GithubUsername", "RemoteUsername"},
    {"GithubRepo", "RemoteRepo"},
    {"GithubRef", "RemoteRef"},
    {"GithubSha1", "RemoteSha"},
};

const std::map<std::string, std::string> biocRepoSuffixes = {
    {"BioCsoft", "/bioc"},
    {"BioCann", "/data/annotation"},
    {"BioCexp", "/data/experiment"},
    {"BioCworkflows", "/workflows"},
};

}  // namespace vmq::manifest
