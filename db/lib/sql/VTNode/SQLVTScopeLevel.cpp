/*
 * Implements what scope levels inherit: the refusal of set functions, which stands unless a level
 * overrides it, the exact name comparison, and the building and throwing of name errors.
 */
#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

#include <cstring>

#include "db/lib/sql/Common/SQLException.h"

void SQLVTScopeLevel::AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int, int argumentLine,
                                     SQLVTColumnInfo *) {
    // COUNT(*) arrives with an empty holder and has no argument line, so its error goes out at
    // position 0.
    if (argument.IsNull())
        throw SQLExSyntaxError("42I21", "COUNT(*) cannot be applied to a non grouped query'", 0);
    throw SQLExSyntaxError("42I21", "Aggregate function cannot be applied to a non grouped query'",
                           argumentLine);
}

String SQLVTScopeLevel::WrittenName(const char *qualifier, const char *name) {
    // Qualifier t and name c give t.c; a null qualifier leaves c alone.
    if (qualifier == nullptr) return String(name);
    String written(qualifier);
    written += ".";
    written += name;
    return written;
}

void SQLVTScopeLevel::ThrowAmbiguous(const String &name) {
    throw SQLExSyntaxError("42I02", String("Ambiguous column reference '") + name + "'", 0);
}

void SQLVTScopeLevel::ThrowNotGroupingColumn(const String &name, int position) {
    throw SQLExSyntaxError("42I19", String("Column '") + name + "' is not a grouping column",
                           position);
}

void SQLVTScopeLevel::ThrowNotGroupedTableColumn(const String &name) {
    throw SQLExSyntaxError("42I21",
                           String("Aggregate function applied to column '") + name +
                               "', which is not a column of a grouped table.",
                           0);
}

// Two null texts are unequal, so two missing qualifiers do not count as a match.
int SQLVTScopeLevel::SameText(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}
