/*
 * Pins the reserved names, the vanity path rules and the storage layer's shared values. The tables
 * are checked by size and by position, so adding, dropping or reordering a name shows up here.
 */
#include "store/names.h"

#include <gtest/gtest.h>

#include "store/errors.h"
#include "store/query_log.h"

namespace vmq::store {
namespace {

TEST(NamesTest, ProhibitedNamesAndVanities) {
  ASSERT_EQ(ProhibitedUsernames.size(), 20u);
  EXPECT_EQ(ProhibitedUsernames.front(), "quorbit");
  EXPECT_EQ(ProhibitedUsernames.back(), "content");
  // 20 names and the two fixed prefixes, which come last at positions 20 and 21.
  ASSERT_EQ(prohibitedVanities.size(), 22u);
  EXPECT_EQ(prohibitedVanities[0], "/quorbit/");
  EXPECT_EQ(prohibitedVanities[1], "/apps/");
  EXPECT_EQ(prohibitedVanities[5], "/user-completion/");
  EXPECT_EQ(prohibitedVanities[20], "/__");
  EXPECT_EQ(prohibitedVanities[21], "/favicon.ico");

  // "/apps" is allowed because the prefix is "/apps/" with its closing slash, while "/__" has none
  // and so catches "/__api__/".
  for (auto [path, prohibited] : std::vector<std::pair<std::string, bool>>{
           {"/quorbit/", true}, {"/Quorbit/", true}, {"/QUORBIT/x/", true}, {"/__api__/", true},
           {"/favicon.ico", true}, {"/quorbitx/", false}, {"/my-app/", false}, {"/apps", false}}) {
    EXPECT_EQ(IsProhibitedVanityPath(path), prohibited) << path;
  }
}

TEST(NamesTest, VanityPathPattern) {
  // "/" fails because the pattern wants at least one character after the leading slash. The
  // trailing newline fails too, since the match must cover the whole text.
  for (auto [path, valid] : std::vector<std::pair<std::string, bool>>{
           {"/my-app/", true}, {"/a_b/c-d/9/", true}, {"/", false}, {"", false}, {"my-app/", false},
           {"/a b/", false}, {"/a.b/", false}, {"/é/", false}, {"/a/\n", false}}) {
    EXPECT_EQ(IsValidVanityPath(path), valid) << path;
  }
}

TEST(StoreValuesTest, ErrorsAndStatementLog) {
  EXPECT_EQ(ErrMissingAuditLogActor.Message(), "audit log actor not present");
  EXPECT_EQ(NotInTransactionError.Message(), "not in a transaction");
  EXPECT_EQ(QueueNoEntries.Message(), "queue: no entries");
  EXPECT_EQ(QueueInvalidAge.Message(), "queue: age must be positive");
  EXPECT_EQ(nilUserPreferencesError.Message(), "user preferences record is nil");
  EXPECT_EQ(DuplicateUserKey.Code, api::ApiErrorDuplicateUserKey);
  EXPECT_EQ(DuplicateUserKey.Message, "A user using the same Unique ID already exists");
  EXPECT_TRUE(DuplicateUserKey.IsUser);
  EXPECT_EQ(BlankUserKey.Code, api::ApiErrorUserBlankProviderKey);
  EXPECT_EQ(BlankUserKey.ResponseCode, 400);

  std::string sql = "SELECT * FROM t WHERE a = ? AND b = $12 AND c = '$x'";
  // The two matches are "?" and "$12", the latter replaced as one; "$x" stays because no digit
  // follows the dollar sign.
  EXPECT_EQ(re2::RE2::GlobalReplace(&sql, replaceArgsRE, "_"), 2);
  EXPECT_EQ(sql, "SELECT * FROM t WHERE a = _ AND b = _ AND c = '$x'");

  EXPECT_EQ(queryLog.Capacity(), 50u);
  // With room for two, the third push is refused and the earlier records stay. Popping returns the
  // oldest, "a", and leaves one.
  StatementLogQueue q(2);
  EXPECT_TRUE(q.TryPush(statementLog{.statement = "a"}));
  EXPECT_TRUE(q.TryPush(statementLog{.statement = "b"}));
  EXPECT_FALSE(q.TryPush(statementLog{.statement = "c"}));
  EXPECT_EQ(q.TryPop()->statement, "a");
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_TRUE(queryHistograms.empty());
  EXPECT_EQ(dlog.Region(), debug::ProductRegion::SQLiteBackups);
}

}  // namespace
}  // namespace vmq::store
