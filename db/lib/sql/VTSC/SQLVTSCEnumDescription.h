// ENUM_DESCRIPTION(column [, language]): the description text of an enumeration column's value.
// Name resolution looks the column's domain up in the data dictionary and replaces the node by a
// simple CASE over the domain's values (WHEN value THEN description), so nothing of it reaches
// run time. Texts missing in the language fall back to language '2'; a domain without texts in
// either gives a CASE that is NULL of type STRING.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCEnumDescription : public SQLVTSCValueExpr {
  public:
    // Owns the operand (the grammar's identifier) and the language (a string constant, or null
    // for the user's language).
    SQLVTSCEnumDescription(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
        : operand_(operand), language_(language) {}
    ~SQLVTSCEnumDescription() override;

    SQLVTSCValueExpr *Cast(int type, int allowConversion) override { return this; }
    // A deep copy (operand and language).
    SQLVTSCValueExpr *Clone() override;
    // Never reached (the node is replaced during name resolution): null.
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &set) override { set.Add(SQLTypeSet::kString); }
    // "EnumDescription(" operand ", Language: " language or "<default>" ")".
    void Print() override;
    // Internal error: the node does not survive name resolution.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The rewrite into a simple CASE at this node's line; this node is deleted when it succeeds
    // and stays the caller's when it fails. SQLExSyntaxError: 42I03 "Unknown column '<name>'"
    // and 42I10 for a combined column (at the operand's line); 42I86 for a language text whose
    // length is not 1 (at the language's line) and for an operand that is no base-table column
    // (at the operand's line); 42I50 for an array column and 42T28 for a column that is not of
    // type DB.ENUM (also one without dictionary entry), at this node's line.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Equal operand names and languages (both absent or equal constants).
    int IsEqualTo(SQLVTSCEnumDescription *other) override;

  private:
    SQLVTSCValueExpr *operand_;
    SQLVTSCValueExpr *language_;
};
