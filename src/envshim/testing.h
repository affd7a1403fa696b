// Helpers shared by the shim's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test/files.h"
#include "test/temp_dir.h"

namespace vmq::envshim {

// The key of the tests, as a key file holds it: 64 hexadecimal digits.
inline constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// TempDirTest gives each test a fresh directory dir_ (a test::TempDir named after prefix),
// removed with everything in it at the end. With a key name, keyFile_ is dir_/<keyName>
// holding the test key and a newline.
class TempDirTest : public ::testing::Test {
 protected:
  explicit TempDirTest(std::string prefix, std::string keyName = "") : tmp_(prefix), keyName_(std::move(keyName)) {}
  void SetUp() override {
    if (keyName_.empty()) return;
    keyFile_ = dir_ + "/" + keyName_;
    ASSERT_TRUE(test::WriteFile(keyFile_, std::string(kKeyHex) + "\n"));
  }

  test::TempDir tmp_;
  std::string dir_ = tmp_.path(), keyFile_;

 private:
  std::string keyName_;
};

}  // namespace vmq::envshim
