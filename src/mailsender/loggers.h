// Debug loggers of the mail sender.
#pragma once

#include "debug/logger.h"

namespace vmq::mailsender {

// The mail sender's logger (region MailSender).
extern const debug::Logger logger;
// smtpLogger writes the SMTP conversation: the same region, lines beginning with "SMTP: "
// after the region's preamble.
extern const debug::Logger smtpLogger;

}  // namespace vmq::mailsender
