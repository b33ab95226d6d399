// The remote table fetch: the leaf of every row-source tree. It reads one table of one company
// from the database driver that serves it, through a token string that starts as a plain table
// scan and into which the optimiser prepends the work the driver can do (filters, sorts, groups,
// projections, joins, unions, hints).
//
// Built here: construction (the scan's token string), destruction, cloning, the trace dump, the
// visitor protocol, the same-driver test and the operations that leave the fetch as it is. The
// push-down operations that extend the token string and the remote statement's life (prepare,
// attach, execute, fetch) come with the network agent; until then they stop with
// "Method SQLRSNetFetch::<operation> not implemented".
#pragma once

#include <cstdint>

#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/RowSource/SQLRSFetch.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/include/Array.h"

struct SQLIndexSpec;

class SQLRSNetFetch : public SQLRSFetch {
  public:
    // The fetch of `tableName` at the physical company, with the table's index hints (null or a
    // count of 0 for none). SQLExZDBError 505 when the table definitions name no driver for the
    // table and company; the schema lookup's exception when the dictionary does not know the
    // table. An index hint order other than 0, 1 or 2 stops with "Unexpected %d".
    SQLRSNetFetch(const char *tableName, int company, const SQLIndexSpec *indexHints);
    ~SQLRSNetFetch() override;

    const char *ClassName() const override { return "SQLRSNetFetch"; }

    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override {}
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override {
        return 0;
    }
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override {}
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override { return this; }
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override {
        return this;
    }
    void OptimizeNode() override {}
    // Nothing to pull: the out values become null.
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // A copy of the instance (the caller frees it), a table count of 1, combined 1.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    // Appends the whole token string.
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;

    // A new fetch with a copy of the instance, the same schemas, copies of the descriptors and of
    // the token string; no remote statement, parameters or outer references. The context is not
    // used.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return columnCount_; }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return &descriptors_[column];
    }
    // "SQLRSNetFetch(", the column descriptors and the token string.
    void DoPrint() override;
    // VisitNetFetch, then the fetch on the stack.
    void DoAccept(SQLVisitor *visitor) override;

    void SetBufferSize(int size) override;
    void DoSetTimeOut(int64_t deadline) override;
    int OperatesOnDBInstance(const SQLDBInstance *instance) override;
    const SQLDBInstance *GetDBInstance() override { return instance_; }
    void DoAttach(int sessionId) override;
    void DoDetach() override;
    // 1 when an outer reference lies at or outside the level (its level + `level` <= 0).
    int IsVariable(int level) override;
    // 1 without parameters and without such outer references.
    int IsConstant(int level) override;

    const SQLTokenString &GetTokenString() const { return tokens_; }
    List<const SQLParameter *> &GetParameters() { return parameters_; }
    pSQLOuterCRef2ParamList &GetOuterRefs() { return outerRefs_; }
    SQLSchemaPtrList &GetSchemas() { return schemas_; }

  private:
    // The clone's construction.
    explicit SQLRSNetFetch(const SQLRSNetFetch &original);

    int32_t columnCount_;
    SQLValueStore **valueStores_;  // one per column, made at Prepare
    Array<SQLColumnDescriptor> descriptors_;
    SQLSchemaPtrList schemas_;
    List<const SQLParameter *> parameters_;
    pSQLOuterCRef2ParamList outerRefs_;
    SQLDBInstance *instance_;
    SQLTokenString tokens_;
    int32_t rowsPerBlock_;
    int32_t statementId_;
};

// The fetch of the text table "zttxt010" at the company, without index hints.
SQLRSNetFetch *CreateTextTableFetch(int company);
