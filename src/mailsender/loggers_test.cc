#include "mailsender/loggers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

namespace vmq::mailsender {
namespace {

TEST(MailSenderLoggersTest, SmtpLinesCarryTheirPrefixAfterTheRegion) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  debug::SetDebugLogFd(fds[1]);
  const std::array<debug::ProductRegion, 1> on = {debug::ProductRegion::MailSender};
  debug::InitLog(on);
  smtpLogger.Logf("EHLO %s", "host");
  logger.Logf("sent");
  debug::SetDebugLogFd(1);
  debug::InitLog({});
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_NE(out.find(": (mail-sender) SMTP: EHLO host\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": (mail-sender) sent\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vmq::mailsender
