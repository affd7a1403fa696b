// Helpers shared by the shim's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace envshim {

// The key of the tests, as a key file holds it: 64 hexadecimal digits.
inline constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// TempDirTest gives each test a fresh directory dir_, "/tmp/<prefix>_XXXXXX", removed with
// everything in it at the end.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // WriteKeyFile writes the test key and a newline to dir_/name; returns the path.
  std::string WriteKeyFile(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << kKeyHex << "\n";
    return path;
  }

  std::string dir_;

 private:
  std::string prefix_;
};

}  // namespace envshim
