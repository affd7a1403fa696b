// Numbered errors of the server's HTTP API, each with its HTTP status and user-facing message.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vmq::api {

enum ApiErrorCode : int {
#define API_ERROR(code, name, status, message) name = code,
#include "api/api_error_codes.def"
#undef API_ERROR
  // Marks the end of the codes; it has no entry.
  ApiErrorLastCode = 161,
};

// String is the constant name of a known code (ApiErrorLastCode included), else
// "ApiErrorCode(N)".
std::string String(ApiErrorCode code);

struct ErrorMessageEntry {
  int status;
  std::string_view message;
  bool operator==(const ErrorMessageEntry&) const = default;
};

// errorMessageEntries maps every code below ApiErrorLastCode that has an entry to its HTTP
// status and message.
const std::map<ApiErrorCode, ErrorMessageEntry>& errorMessageEntries();

// ErrorMessage is the code's entry, or 500 and "An unknown error occurred." without one.
ErrorMessageEntry ErrorMessage(ApiErrorCode code);

// ApiError is an API failure as the client sees it. Its JSON form has exactly the members
// "code", "error" and "payload" in this order; payload is null when absent.
struct ApiError {
  ApiErrorCode Code{};
  int ResponseCode = 0;
  std::string Message;
  bool IsUser = false;
  nlohmann::ordered_json Payload;  // null when absent

  // Error is the message.
  const std::string& Error() const { return Message; }
  std::string String() const { return Message; }
  nlohmann::ordered_json ToJson() const;
  // Json is the compact JSON text; bytes that are not UTF-8 become U+FFFD.
  std::string Json() const;
};

// NewApiUserError is the user error of the code with the status and message of its entry.
ApiError NewApiUserError(ApiErrorCode code);

void to_json(nlohmann::ordered_json& j, const ApiError& e);

}  // namespace vmq::api
