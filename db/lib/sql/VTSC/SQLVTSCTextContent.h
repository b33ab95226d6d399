// TEXT_CONTENT(column [, language]): the text stored in table "zttxt010" under the text number
// that a DB.TEXT column holds. Name resolution checks the column against the dictionary and keeps
// the resolved column (textNumber) and its table; the runtime node reads the text for the
// table's company: a fixed company through the table's company mapping, or a company that varies
// per row through the company-number parameter.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTTable;

class SQLVTSCTextContent : public SQLVTSCValueExpr {
  public:
    // Owns the operand (the grammar's identifier) and the language (a string constant, or null
    // for the user's language).
    SQLVTSCTextContent(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
        : operand_(operand), language_(language), textNumber_(nullptr), table_(nullptr) {}
    ~SQLVTSCTextContent() override;

    // The text number cast to INTEGER; returns itself.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // A deep copy (operand, language, text number; the same table).
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCTextContent for the table's fixed company mapped through the table's company map,
    // or SQLRSSCCompnrVariableTextContent with the company-number parameter. The language is the
    // constant's runtime form or the user's language character.
    SQLRSSCValueExpr *CreateRSSC() override;
    void AddTypes(SQLTypeSet &set) override { set.Add(SQLTypeSet::kString); }
    // "TextContent(" operand or text number ", Language: " language or "<default>" ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Checks the column and resolves it into the text number; returns itself. SQLExSyntaxError:
    // 42I03 "Unknown column '<name>'" and 42I10 for a combined column (at the operand's line);
    // 42T29 for an operand that is no base-table column, 42I50 for an array column and 42T28 for
    // a column not of type DB.TEXT (also one without dictionary entry), at this node's line;
    // 42I87 for a language text whose length is not 1 (at the language's line).
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Equal operands, languages and text numbers (each both absent or both equal).
    int IsEqualTo(SQLVTSCTextContent *other) override;
    // The text number must admit INTEGER: 42T29 "Type conflict on text_content function. The
    // first operand should identify a table column of type DB.TEXT".
    void CheckTypes() override;
    // The text number must be scalar: 42I87 "Invalid use of array value in text_content
    // function".
    void CheckArrays() override;

    SQLVTSCValueExpr *GetTextNumber() const { return textNumber_; }
    SQLVTTable *GetTable() const { return table_; }

  private:
    SQLVTSCValueExpr *operand_;
    SQLVTSCValueExpr *language_;
    SQLVTSCValueExpr *textNumber_;
    SQLVTTable *table_;  // borrowed from the statement's tree
};
