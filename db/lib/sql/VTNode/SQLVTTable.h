// The logical table: one base table of the data dictionary, named in a FROM clause, as the target
// of DELETE or UPDATE, or added for a REFERS TO path. It holds the table's name and alias, its
// schema, its FOR UPDATE mark, its company-number restrictions and its index hint.
//
// The construction, ownership, company-number restrictions and the plain accessors are here; name
// resolution, the row source it builds and its index hints come with the rest of the logical
// table (until then those operations stop with "Method SQLVTTable::<operation> not
// implemented").
#pragma once

#include <cstdint>

#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"

class SQLParameter;
struct SQLIndexSpec;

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
    SQLRowSource *DoCreateRS() override;
    // The schema's descriptor of column `position`.
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    int IsForUpdate() override { return forUpdate_; }
    void Print() override;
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

    const char *GetTableName() const { return tableName_; }
    const char *GetAlias() const { return alias_; }
    // The alias when there is one, else the table name: the name messages use.
    const char *GetCorrelationName() const { return alias_ != nullptr ? alias_ : tableName_; }
    SQLVTSCCompnrSet &GetCompnrSet() { return compnrSet_; }
    const SQLSchemaPtr &GetSchema() const { return schema_; }
    int32_t GetId() const { return id_; }
    void SetForUpdate(int forUpdate) { forUpdate_ = forUpdate; }

  private:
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
