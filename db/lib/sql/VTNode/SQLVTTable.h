// The logical table: one base table of the data dictionary, named in a FROM clause, as the target
// of DELETE or UPDATE, or added for a REFERS TO path. It holds the table's name and alias, its
// schema, its FOR UPDATE mark, its company-number restrictions and its index hint.
//
// At execution the table becomes the row source that reads it through the database driver: a
// network fetch of one company (the statement's, or the one its restrictions name, translated
// through the table's company-number mapping), under a filter with the user's role restriction
// when the roles restrict the table (Schema/SQLRolesCache.h). When the company varies per row the
// table becomes a company placeholder (RowSource/SQLRSCompnrTable.h) that the cloner of the
// company-number join above it turns into fetches.
#pragma once

#include <cstdint>

#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"

class SQLParameter;
struct SQLIndexSpec;

// Name-resolution flag: ANSI mode (a single table then hides its combined columns).
constexpr int kSQLVTMapAnsi = 0x10;

class SQLVTTable : public SQLVTNode {
  public:
    // Looks the table's schema up first: SQLSchemaExNotExists passes on when the dictionary does
    // not know the table, and both texts then stay with the caller. Otherwise the table takes
    // both texts (allocated with new[]; the alias may be null) and draws the next table id of
    // the process.
    SQLVTTable(char *tableName, char *alias);
    // Frees name, alias and index specification and releases the schema.
    ~SQLVTTable() override;

    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // The row source that reads the table: a network fetch (SQLRSNetFetch) of GetPhysicalCompnr()
    // with the index hint, under the role restriction when there is one; a company that varies
    // per row gives the company-number placeholder instead. Owned by the caller; on failure what
    // was built is deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    // The schema's descriptor of column `position`.
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    int IsForUpdate() override { return forUpdate_; }
    // "VTTable(" with Id, TableName, Alias, ForUpdate, the company-number restrictions and the
    // schema, then ")".
    void Print() override;
    // Stores parseInfo and pushes a new table level holding this table alone (first column 0;
    // combined columns hidden under the ANSI flag 0x10). Returns the table itself.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override {}
    void CheckArrays() override {}
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;
    int IsGroupByQuery() override { return 0; }
    virtual int IsTable() { return 1; }
    virtual SQLVTTable *GetTable() { return this; }

    // The company-number parameter of the statement (the parse info counts one more use).
    void SetCompnrParameter(SQLParseInfo *parseInfo);
    // Collapses the company-number restrictions to one. SQLExSyntaxError "42I89" "Conflict or
    // unsupported combination in compnr restrictions on table '<correlation name>'" at the
    // table's line when they conflict.
    void ResolveCompnrRestrictions();
    // Takes the index specification of an index hint for this table (owned from the call on,
    // also when the call fails). SQLExSyntaxError "42I45" "Multiple index hints specified on
    // table '<correlation name>'" when the table already has one; "42I44" "Invalid index number
    // <n> for table '<correlation name>'" for the first number that is no key of the table.
    void SetIndexHint(SQLIndexSpec *indexHint);
    const SQLIndexSpec *GetIndexHint() const { return indexHint_; }

    // The company the table is read in. No restriction: the statement's company number (the
    // current value of the company-number parameter; 0 before SetCompnrParameter) and 1. One
    // company: that number and 1. A company that varies per row: *variable := its parameter and
    // 0. Restrictions that disagree cannot reach here after ResolveCompnrRestrictions: they
    // raise SQLException "QP000" (native 215) naming the table.
    int GetCompnr(int *number, SQLParameter **variable);
    // GetCompnr's company translated through the table's company-number mapping (the last pair
    // whose logical number equals it as a 16-bit value; unmapped numbers stay). Only for a set
    // that does not vary per row (a per-row set raises SQLException "QP000").
    int GetPhysicalCompnr();

    const char *GetTableName() const { return tableName_; }
    const char *GetAlias() const { return alias_; }
    // The alias when there is one, else the table name: the name messages use.
    const char *GetCorrelationName() const { return alias_ != nullptr ? alias_ : tableName_; }
    SQLVTSCCompnrSet &GetCompnrSet() { return compnrSet_; }
    const SQLSchemaPtr &GetSchema() const { return schema_; }
    int32_t GetId() const { return id_; }
    void SetForUpdate(int forUpdate) { forUpdate_ = forUpdate; }

  private:
    // The row source that reads the table for the user: `fetch` itself when the roles do not
    // restrict the table for the logical company `compnr`, else an SQLRSFilter over `fetch` with
    // the restriction (reading the data language of the parse info, whose data-language mark is
    // set when it does). Takes `fetch` only on success: when the roles cache fails (its QR
    // errors, std::bad_alloc) the fetch stays the caller's.
    SQLRowSource *ApplyRoleRestriction(SQLRowSource *fetch, int compnr);
    // The company-number placeholder for a company that varies per row with `variable`. Only the
    // right side of a company-number join that feeds `variable` gets one; elsewhere no cloner
    // would ever replace it, and "42I89" "Company number of table '<name>' varies per row outside
    // the company-number join that feeds it" is raised instead, at the table's line.
    SQLRowSource *CreateCompnrTableRS(SQLParameter *variable);

    SQLParseInfo *parseInfo_;
    char *tableName_;
    char *alias_;
    SQLParameter *compnrParameter_;
    SQLVTSCCompnrSet compnrSet_;
    SQLSchemaPtr schema_;
    int32_t forUpdate_;
    SQLIndexSpec *indexHint_;
    int32_t id_;
};
