// A renumbering of column ids: the ids firstColumnId .. lastColumnId (inclusive) move by `shift`.
// A list of them describes how the columns of one scope level moved when the tables of a FROM
// clause were reordered; expressions and conditions apply it through their MapColumnIds.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/List.h"

struct SQLColumnIdMapping {
    int32_t firstColumnId;
    int32_t lastColumnId;
    int32_t shift;
};

// Mapping records held by value; Append adds a copy at the tail.
class SQLColumnIdMappingList : public List<SQLColumnIdMapping> {};
