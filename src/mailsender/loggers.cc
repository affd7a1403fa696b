#include "mailsender/loggers.h"

namespace vmq::mailsender {

const debug::Logger logger = debug::NewLogger(debug::ProductRegion::MailSender);
const debug::Logger smtpLogger = logger.PreambleLogger("SMTP: ");

}  // namespace vmq::mailsender
