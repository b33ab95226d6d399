// An unresolved name in a value expression, built by the parser from one or two name tokens.
// Name resolution (MapColumnNamesToIds) looks it up through the scope stack and replaces it by
// what the name denotes: a column reference (possibly of an enclosing query), a combined-column
// reference, ML_ONE_LANG around a multi-language column, an array element access for a name
// written as name(n), an integer constant for an enumeration constant written as domain.constant,
// or the TIMESTAMP constant 0 for the rcd_utc column of a table whose dictionary has none. An
// identifier never survives name resolution.
//
// Names are compared lower-cased; a token may hold printable ASCII only (42I00).
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

// Name-resolution flags read by identifiers (kSQLVTMapWholeMLValue, 0x200, keeps multi-language
// columns whole).
constexpr int kSQLVTMapIndexSuffix = 0x08;      // name(n) may denote element n of array column name
constexpr int kSQLVTMapInSetFunction = 0x20;    // the name is inside a set-function argument
constexpr int kSQLVTMapRcdUtcConstant = 0x100;  // a missing rcd_utc column resolves to 0

class SQLVTSCIdentifier : public SQLVTSCValueExpr {
  public:
    typedef SQLVTSCIdentifierString String;

    // One token, possibly holding a point: t.a is tried as qualifier t with column a and then as
    // the column named t.a. Validates the token (42I00 at its line), then consumes it; on
    // failure the token stays with the caller.
    explicit SQLVTSCIdentifier(String *token);
    // Two tokens (qualifier may be null): the column token's text is the column name even when
    // it holds a point. The line number is the qualifier's when there is one. Validates both
    // (42I00), then consumes both; on failure both stay with the caller.
    SQLVTSCIdentifier(String *column, String *qualifier);
    ~SQLVTSCIdentifier() override;

    // 1 when the whole name ends in "(" digits ")" and the "(" is not its first character.
    int HasIndexSuffix() const;

    // Cast and CreateRSSC answer null: an identifier never reaches them.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override { return nullptr; }
    // A new identifier of the same names, parts and line (an expression copied before name
    // resolution keeps its names).
    SQLVTSCValueExpr *Clone() override;
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &set) override {}
    // "Identifier(<whole name>)".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    // Resolves the name (see the file comment) and returns what stands in its place; the
    // identifier is deleted when that succeeds. Raises SQLExSyntaxError at the identifier's line:
    // 42I03 "Unknown column '<name>'", 42I90 "Outer column reference '<name>' used in set
    // function specification" (flag 0x20 and a name of an enclosing query), 42I10 "Combined
    // column '<name>' used in expression" (rejectCombined 1); lookup errors of the scope levels
    // pass through. On any failure the identifier is not deleted and stays with the caller.
    // whereUsed, when given, is called with "<table>.<column>" and usage 3 for every table column
    // found (and each part and the name of a combined column).
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsIdentifier() override { return 1; }
    SQLVTSCIdentifier *AsIdentifier() override { return this; }
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Equal whole names, byte for byte.
    int IsEqualTo(SQLVTSCIdentifier *other) override;

    // The lower-cased whole name: qualifier, point and column, or the column alone.
    const char *GetFullName() const { return fullName_; }
    // The lower-cased qualifier, or null.
    const char *GetQualifier() const { return qualifier_; }
    // The column part of the whole name (after the qualifier's point).
    const char *GetColumnPart() const { return columnPart_; }
    // 0 only when one token held a point.
    int HasSeparateParts() const { return separateParts_; }

  private:
    // Not found, flag 0x08 and an index suffix: element n of the column named without the
    // suffix, as an indexing node resolved at once. A suffix beyond 32 bits is 42I03.
    SQLVTSCValueExpr *ResolveArrayElement(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined);
    // Builds fullName_, qualifier_ and columnPart_ from the raw texts.
    void SetNames(const char *qualifier, const char *column, int separateParts);

    char *fullName_;  // whole name, then (with a qualifier) the qualifier's copy behind its NUL
    char *qualifier_;
    char *columnPart_;
    int separateParts_;
};
