/*
 * Pins down the table of debug areas and the switching of them: exact name lookup, unique names
 * that map back to themselves, and InitLog replacing the earlier set. The enabled set is
 * process-wide, so the last test ends by clearing it.
 */
#include "debug/region.h"

#include <gtest/gtest.h>

#include <set>

#include "util/log.h"

namespace vmq::debug {
namespace {

TEST(Region, LookupByExactName) {
  EXPECT_EQ(GetRegion("config"), ProductRegion::Config);
  EXPECT_EQ(GetRegion("worker.events"), ProductRegion::WorkerEvents);
  EXPECT_EQ(GetRegion("mail-sender"), ProductRegion::MailSender);
  EXPECT_EQ(GetRegion("launcher-jobs"), ProductRegion::LauncherJobs);
  EXPECT_EQ(static_cast<int>(ProductRegion::MailSender), 19);
  EXPECT_EQ(GetRegion("Config"), ProductRegion::Nothing);
  EXPECT_EQ(GetRegion(""), ProductRegion::Nothing);
  EXPECT_EQ(GetRegion("config "), ProductRegion::Nothing);
  EXPECT_EQ(RegionName(ProductRegion::Nothing), "");
  // 18 is the gap between Router at 17 and MailSender at 19.
  EXPECT_EQ(RegionName(static_cast<ProductRegion>(18)), "");
}

TEST(Region, NamesAreUniqueAndRoundTrip) {
  const auto names = GetRegionNames();
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const auto& name : names) EXPECT_EQ(RegionName(GetRegion(name)), name) << name;
}

TEST(Region, InitLogReplacesTheSetAndAnnouncesEach) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  util::SetLogFd(fds[1]);
  const ProductRegion first[] = {ProductRegion::Config, ProductRegion::Nothing, ProductRegion::LDAP,
                                 ProductRegion::Config};
  // Nothing reads the pipe until this returns; the three short lines fit in its buffer, so the
  // writes do not block.
  InitLog(first);
  util::SetLogFd(2);
  // Without this close the read loop would wait forever, since end of file comes once no write end
  // is open. The log has already moved to descriptor 2.
  close(fds[1]);
  std::string log;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) log.append(buf, n);
  close(fds[0]);
  EXPECT_TRUE(IsRegionEnabled(ProductRegion::Config));
  EXPECT_TRUE(IsRegionEnabled(ProductRegion::LDAP));
  EXPECT_FALSE(IsRegionEnabled(ProductRegion::Nothing));
  EXPECT_FALSE(IsRegionEnabled(ProductRegion::PAM));
  // The announcement goes through the standard log, once per listed region.
  const std::string want[] = {"Debug logging enabled for area: config\n", "Debug logging enabled for area: ldap\n",
                              "Debug logging enabled for area: config\n"};
  size_t pos = 0;
  for (const auto& w : want) {
    const size_t at = log.find(w, pos);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching on from the end of the last hit enforces the order; Config is listed twice and so
    // announced twice.
    pos = at + w.size();
  }
  EXPECT_EQ(pos, log.size()) << log;

  const ProductRegion second[] = {ProductRegion::PAM};
  InitLog(second);
  EXPECT_FALSE(IsRegionEnabled(ProductRegion::Config));
  EXPECT_TRUE(IsRegionEnabled(ProductRegion::PAM));
  InitLog({});
  EXPECT_FALSE(IsRegionEnabled(ProductRegion::PAM));
}

}  // namespace
}  // namespace vmq::debug
