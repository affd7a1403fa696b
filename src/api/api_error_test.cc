/*
 * Pins the error table from outside: the name of a code, the set of codes with an entry, the
 * status and message a user error takes from it, and the exact JSON text. Codes without an entry
 * are covered too, since the enum has int as its fixed underlying type and so may hold a number
 * that no row names.
 */
#include "api/api_error.h"

#include <gtest/gtest.h>

namespace vmq::api {
namespace {

TEST(ApiErrorTest, NamesOfCodes) {
  for (auto [code, name] : std::vector<std::pair<int, std::string>>{
           {1, "ApiErrorInternalFailure"}, {63, "ApiErrorLDAPServerUnavailable"}, {64, "ApiErrorCode(64)"},
           {65, "ApiErrorCode(65)"}, {66, "ApiErrorCrossOwnership"}, {85, "ApiErrorDupicateToken"},
           {105, "ApiErrorCode(105)"}, {160, "ApiErrorPermissionRequestInvalidEmail"},
           {161, "ApiErrorLastCode"}, {0, "ApiErrorCode(0)"}, {162, "ApiErrorCode(162)"}, {-3, "ApiErrorCode(-3)"}}) {
    EXPECT_EQ(String(static_cast<ApiErrorCode>(code)), name) << code;
  }
}

TEST(ApiErrorTest, EveryCodeBelowTheLastHasAnEntryExceptRetiredOnes) {
  const auto& entries = errorMessageEntries();
  // 160 codes lie below ApiErrorLastCode (161); less the three retired ones that makes 157. Adding
  // or retiring a row changes this number.
  EXPECT_EQ(entries.size(), 157u);
  for (int c = 1; c < ApiErrorLastCode; ++c) {
    const auto code = static_cast<ApiErrorCode>(c);
    const bool retired = c == 64 || c == 65 || c == 105;
    ASSERT_EQ(entries.contains(code), !retired) << c;
    if (retired) continue;
    const ErrorMessageEntry& e = entries.at(code);
    // The map and the switch are separate expansions of the table, so their agreement is checked
    // code by code.
    EXPECT_EQ(ErrorMessage(code), e);
    EXPECT_TRUE(e.status == 400 || e.status == 401 || e.status == 403 || e.status == 404 || e.status == 409 ||
                (c == 1 && e.status == 500))
        << c;
    EXPECT_FALSE(e.message.empty()) << c;
  }
}

TEST(ApiErrorTest, UserErrorsTakeStatusAndMessageFromTheTable) {
  struct Case {
    ApiErrorCode code;
    int status;
    std::string message;
  };
  // The last three rows have no entry and get the fallback of 500, yet the error must still carry
  // the code it was asked for.
  for (const Case& c : std::vector<Case>{
           {ApiErrorInternalFailure, 500, "An internal failure occurred."},
           {ApiErrorBadRequest, 404, "The requested method or endpoint is not supported."},
           {ApiErrorDuplicateUserKey, 400, "A user using the same Unique ID already exists"},
           {ApiErrorXSRF, 403, "XSRF token mismatch"},
           {ApiErrorInvalidPrincipalType, 400, "The principal type must be 'user' or 'group'."},
           {ApiErrorLastCode, 500, "An unknown error occurred."},
           {static_cast<ApiErrorCode>(0), 500, "An unknown error occurred."},
           {static_cast<ApiErrorCode>(105), 500, "An unknown error occurred."},
       }) {
    const ApiError e = NewApiUserError(c.code);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.ResponseCode, c.status) << c.message;
    EXPECT_EQ(e.Error(), c.message);
    EXPECT_TRUE(e.IsUser);
    EXPECT_TRUE(e.Payload.is_null());
  }
  // Only the start of this message is compared, up to the scheme of the link that follows.
  EXPECT_TRUE(NewApiUserError(ApiErrorTaskDoesNotExist).Message.starts_with(
      "Task lookup failures can indicate that a load balancer is not using sticky sessions or a client is not "
      "including the session cookie. Details: https://"));
}

TEST(ApiErrorTest, JsonHasThreeMembersInOrder) {
  EXPECT_EQ(NewApiUserError(ApiErrorLastCode).Json(),
            R"({"code":161,"error":"An unknown error occurred.","payload":null})");
  EXPECT_EQ(NewApiUserError(static_cast<ApiErrorCode>(0)).Json(),
            R"({"code":0,"error":"An unknown error occurred.","payload":null})");
  ApiError e = NewApiUserError(ApiErrorInvalidFilter);
  // The key "z" stands before "a" to show that the payload keeps insertion order instead of
  // sorting. The lone byte ff is not UTF-8 and must come out as EF BF BD, which is U+FFFD.
  e.Payload = {{"z", 1}, {"a", "x\xff"}};
  e.ResponseCode = 999;  // not part of the JSON form
  EXPECT_EQ(e.Json(), "{\"code\":32,\"error\":\"The requested filter is not valid.\",\"payload\":{\"z\":1,\"a\":\"x\xEF\xBF\xBD\"}}");
  // This assignment goes through the free to_json function, which the JSON library finds by
  // argument-dependent lookup.
  nlohmann::ordered_json j = e;
  EXPECT_EQ(j.begin().key(), "code");
}

}  // namespace
}  // namespace vmq::api
