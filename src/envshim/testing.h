// Helpers shared by the shim's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace vmq::envshim {

// The key of the tests, as a key file holds it: 64 hexadecimal digits.
inline constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// TempDirTest gives each test a fresh directory dir_, "/tmp/<prefix>_XXXXXX", removed with
// everything in it at the end. With a key name, keyFile_ is dir_/<keyName> holding the test
// key and a newline.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(std::string prefix, std::string keyName = "")
      : prefix_(std::move(prefix)), keyName_(std::move(keyName)) {}
  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (keyName_.empty()) return;
    keyFile_ = dir_ + "/" + keyName_;
    std::ofstream(keyFile_) << kKeyHex << "\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, keyFile_;

 private:
  std::string prefix_, keyName_;
};

}  // namespace vmq::envshim
