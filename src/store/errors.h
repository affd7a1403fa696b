// Error values of the storage layer.
#pragma once

#include "api/api_error.h"
#include "util/error.h"

namespace vmq::store {

extern const util::Error ErrMissingAuditLogActor;  // "audit log actor not present"
extern const util::Error NotInTransactionError;    // "not in a transaction"
extern const util::Error QueueNoEntries;           // "queue: no entries"
extern const util::Error QueueInvalidAge;          // "queue: age must be positive"
extern const util::Error nilUserPreferencesError;  // "user preferences record is nil"

extern const api::ApiError DuplicateUserKey;  // NewApiUserError(ApiErrorDuplicateUserKey)
extern const api::ApiError BlankUserKey;      // NewApiUserError(ApiErrorUserBlankProviderKey)

}  // namespace vmq::store
