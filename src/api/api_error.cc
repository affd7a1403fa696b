/*
 * Expands one table of codes, api_error_codes.def, into a switch over names, a switch over entries
 * and a map, so that a new row reaches all three. User errors copy status and message from the
 * entry; their JSON form leaves the status out.
 */
#include "api/api_error.h"

namespace vmq::api {
namespace {

constexpr ErrorMessageEntry kUnknown{500, "An unknown error occurred."};

}  // namespace

std::string String(ApiErrorCode code) {
  switch (code) {
#define API_ERROR(code, name, status, message) \
  case name:                                   \
    return #name;
#include "api/api_error_codes.def"
#undef API_ERROR
    // The last code has no row in the table, so both switches list it by hand: here it gets its
    // name, while ErrorMessage lets it fall to kUnknown.
    case ApiErrorLastCode:
      return "ApiErrorLastCode";
  }
  return "ApiErrorCode(" + std::to_string(static_cast<int>(code)) + ")";
}

ErrorMessageEntry ErrorMessage(ApiErrorCode code) {
  switch (code) {
#define API_ERROR(code, name, status, message) \
  case name:                                   \
    return ErrorMessageEntry{status, message};
#include "api/api_error_codes.def"
#undef API_ERROR
    case ApiErrorLastCode:
      break;
  }
  return kUnknown;
}

const std::map<ApiErrorCode, ErrorMessageEntry>& errorMessageEntries() {
  static const std::map<ApiErrorCode, ErrorMessageEntry> entries = {
#define API_ERROR(code, name, status, message) {name, ErrorMessageEntry{status, message}},
#include "api/api_error_codes.def"
#undef API_ERROR
  };
  return entries;
}

ApiError NewApiUserError(ApiErrorCode code) {
  const ErrorMessageEntry entry = ErrorMessage(code);
  ApiError e;
  e.Code = code;
  e.ResponseCode = entry.status;
  e.Message = std::string(entry.message);
  e.IsUser = true;
  return e;
}

nlohmann::ordered_json ApiError::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = static_cast<int>(Code);
  j["error"] = Message;
  j["payload"] = Payload;
  return j;
}

std::string ApiError::Json() const {
  // The replace handler keeps dump from throwing when Message or Payload holds bytes that are not
  // UTF-8, which the default strict handler does.
  return ToJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void to_json(nlohmann::ordered_json& j, const ApiError& e) { j = e.ToJson(); }

}  // namespace vmq::api
