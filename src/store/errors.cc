/*
 * Defines the storage layer's shared error values: plain ones with a fixed text, and two API
 * errors built from a code alone, which brings their message and response code with it.
 */
#include "store/errors.h"

namespace vmq::store {

const util::Error ErrMissingAuditLogActor("audit log actor not present");
const util::Error NotInTransactionError("not in a transaction");
const util::Error QueueNoEntries("queue: no entries");
const util::Error QueueInvalidAge("queue: age must be positive");
const util::Error nilUserPreferencesError("user preferences record is nil");

const api::ApiError DuplicateUserKey = api::NewApiUserError(api::ApiErrorDuplicateUserKey);
const api::ApiError BlankUserKey = api::NewApiUserError(api::ApiErrorUserBlankProviderKey);

}  // namespace vmq::store
