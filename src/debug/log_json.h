// The JSON encoding behind debug::Logger::LogJson, apart from logger.h so that only the files
// that log JSON compile the JSON library.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "debug/logger.h"

namespace vmq::debug {

template <class T>
struct JsonText {
  static std::string Of(const T& value) {
    try {
      return nlohmann::json(value).dump();
    } catch (const std::exception& e) {
      return std::string("[error: ") + e.what() + "]";
    }
  }
};

}  // namespace vmq::debug
