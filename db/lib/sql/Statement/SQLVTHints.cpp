/*
 * Turns the index numbers that the grammar gathered in a global into per-table index hints, and
 * frees what they point to at destruction.
 */
#include "db/lib/sql/Statement/SQLVTHints.h"

#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"

SQLCollectedIndexNumbers sqlCollectedIndexNumbers = {0, {0, 0, 0, 0}};

SQLVTHints::SQLVTHints() : sqlHints_(new SQLHints()) {}

SQLVTHints::~SQLVTHints() {
    delete sqlHints_;
    // The hints' own destructor leaves their pointers alone, so they are deleted here; a spec
    // already taken is null, which delete ignores.
    for (int more = indexHints_.First(); more; more = indexHints_.Next()) {
        SQLVTIndexHint *hint = indexHints_.Current();
        delete hint->GetTableName();
        delete hint->TakeIndexSpec();
    }
}

void SQLVTHints::AddIndexHint(SQLVTSCIdentifierString *tableName, int direction) {
    SQLIndexSpec *spec = nullptr;
    try {
        spec = new SQLIndexSpec();
        int count = sqlCollectedIndexNumbers.count;
        // Clamps to the four slots of numbers: a count of 6 copies four, -1 copies none.
        if (count < 0) count = 0;
        if (count > 4) count = 4;
        spec->count = count;
        for (int i = 0; i < count; ++i) spec->numbers[i] = sqlCollectedIndexNumbers.numbers[i];
        spec->direction = direction;
        SQLVTIndexHint hint(tableName, spec);
        hint.lineNumber = tableName != nullptr ? tableName->lineNumber : 0;
        indexHints_.Append(hint);
    } catch (...) {
        // Ownership of tableName passed at the call, so a failure frees it too.
        delete spec;
        delete tableName;
        throw;
    }
}
