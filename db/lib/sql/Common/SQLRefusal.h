// The engine's stops for operations a class does not support. Both are fatal internal errors
// (SQLUtil::InternalError): calling one is a programming error, never a user error.
#pragma once

#include "db/lib/sql/Common/SQLUtil.h"

// "Method <class>::<operation> not implemented"
#define SQL_NOT_IMPLEMENTED(className, operation) \
    SQL_INTERNAL_ERROR("Method %s::%s not implemented", className, operation)

// "Unexpected message <class>::<operation>"
#define SQL_UNEXPECTED_MESSAGE(className, operation) \
    SQL_INTERNAL_ERROR("Unexpected message %s::%s", className, operation)
