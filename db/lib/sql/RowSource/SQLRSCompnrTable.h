// The company-table placeholder: a table whose company is only known per row (a company-number
// join feeds it from the left row). It stands in the template of a company cloner and is never
// executed: a clone made for the parameters the cloner fixes becomes a fetch of the company the
// parameter then holds, under the user's role restriction. Only the operations that a template
// sees (column descriptions, the dump, the visitors' walk, cloning) are supported; the others are
// refused with "Unexpected message SQLRSCompnrTable::<operation>" (a programming error: the
// analysis only builds a placeholder below a company-number join's cloner).
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/Statement/SQLVTHints.h"

class SQLRSCompnrTable : public SQLRowSource {
  public:
    // Copies the table name and the index hint (null for none); the parameters are not owned
    // (the statement's). A table the dictionary does not know: SQLExZDBError 513, nothing kept.
    SQLRSCompnrTable(const char *tableName, SQLParameter *dataLanguageParameter,
                     SQLParameter *compnrParameter, const SQLIndexSpec *indexHints);
    ~SQLRSCompnrTable() override;
    const char *ClassName() const override { return "SQLRSCompnrTable"; }

    // Nothing to collect, rewrite or optimise.
    void GetColumnRefs(int, int, pSQLRSSCColumnRefList *) override {}
    void CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) override {}
    // Unchanged; under trace flag 0x1000 one usage line ending "(in-out)".
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    SQLRowSource *PushDown(const SQLHints *, pSQLRSSCSearchCondList *) override { return this; }
    void OptimizeNode() override {}
    int RowSetIsPrepared() override { return 0; }

    // Refused.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void PushHints(const SQLHints *hints) override;
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void createNatSubquery() override;
    void DoPrepare(SQLRSPrepareContext *context) override;
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override;
    void DoExec() override;
    int DoFetch() override;
    int DoSkipRows(int count) override;
    int DoBreak() override;

    // With the company parameter in `context`: a fetch of the company the parameter holds,
    // translated through the table's company mapping, under the role restriction of the logical
    // company (the parse info's data-language-used mark left alone). Otherwise another
    // placeholder. A failure leaves nothing behind.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return schema_->GetColumnCount(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return &schema_->GetColumnDescriptor(column);
    }
    // "SQLRSCompnrTable(", one level deeper "name: " and "CompnrParameters: " with the
    // parameter's trace form, ")".
    void DoPrint() override;
    // Only records itself on the visitor's row-source stack.
    void DoAccept(SQLVisitor *visitor) override;

    const char *GetTableName() const { return tableName_; }
    SQLParameter *GetCompnrParameter() const { return compnrParameter_; }

  private:
    char *tableName_;
    SQLSchemaPtr schema_;
    SQLParameter *dataLanguageParameter_;
    SQLParameter *compnrParameter_;
    SQLIndexSpec indexHints_;
    int32_t hasIndexHints_;
};
