// The former name of the prepare context.
#pragma once

#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"

typedef SQLRSPrepareContext SQLBindContext;
