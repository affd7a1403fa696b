// A temporary directory for tests, removed with everything in it at the end of the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vmq::util {

class TempDirForTest {
 public:
  TempDirForTest() {
    std::string templ = (std::filesystem::temp_directory_path() / "vmq-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDirForTest() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDirForTest(const TempDirForTest&) = delete;
  TempDirForTest& operator=(const TempDirForTest&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Dir and File create an entry with the given mode (umask not applied).
  std::string Dir(const std::string& rel, mode_t mode = 0755) const {
    const std::string p = *this / rel;
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string File(const std::string& rel, mode_t mode = 0644, const std::string& content = "") const {
    const std::string p = *this / rel;
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace vmq::util
