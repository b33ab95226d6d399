// The pattern predicates: LIKE and ALIKE with the standard pattern form and an optional escape
// character (mode non-zero), and REGEXP_LIKE with a regular expression (mode 0). The string
// operand is one value expression (a combined column of one part stands for that part); the
// pattern and the escape are a string literal or a parameter. NOT LIKE is a SQLVTSCNot over it.
// The runtime condition does the matching.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCValueExpr;

class SQLVTSCLike : public SQLVTSCSearchCond {
  public:
    // Owns the string, the pattern and the escape (null when there is none).
    SQLVTSCLike(SQLVTSCValueExpr *string, SQLVTSCValueExpr *pattern, SQLVTSCValueExpr *escape,
                int mode)
        : string_(string), pattern_(pattern), escape_(escape), mode_(mode) {}
    ~SQLVTSCLike() override;

    // SQLRSSCLike of the three runtime expressions (the escape null when absent) and the mode.
    SQLVTSCSearchCond *Clone() override;
    SQLRSSCSearchCond *CreateRSSC() override;
    // "Like(", then "mode: " ("ansi " or "regexp "), "string: ", "pattern: " and, when there is
    // one, "escape: " one level deeper, then ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCLike::MapColumnIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // String, pattern and escape resolved; a string naming a combined column of other than one
    // part raises 42I08 "Combined expression in LIKE predicate" at its line.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    // The string's array depth must be below 2, else 42I48 "Cannot compare
    // array values with non-array values or array values of different depth".
    void CheckArrays() override;
    // 42T05 at the predicate's line, in this order: the string's types must hold STRING ("Invalid
    // type for left operand of LIKE operator. Type STRING expected"), then the pattern's ("...
    // right operand ..."); both are cast to STRING; then the escape's (".. escape character ..."),
    // which is cast to STRING too.
    void CheckTypes() override;

    int GetMode() const { return mode_; }

  private:
    // 42T05 with `prefix` + "STRING expected" at the predicate's line.
    [[noreturn]] void ThrowTypeConflict(const char *prefix);

    SQLVTSCValueExpr *string_;
    SQLVTSCValueExpr *pattern_;
    SQLVTSCValueExpr *escape_;
    int32_t mode_;
};
