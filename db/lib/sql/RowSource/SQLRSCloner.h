// The company-number cloner: runs one row-source subtree (the template, typically holding
// company-table placeholders) against a company known only at execution. At every Exec it reads
// the company-number parameters, takes the clone of the template made for those values from its
// cache or makes one (clone, optimise, prepare, attach), and executes it; its consumers read one
// stable set of stores.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/Hash.h"

class SQLRSCloner : public SQLRowSource {
  public:
    // Copies the parameter pointers (the parameters are not owned), owns the template; the
    // closing parameter (not owned) ends every key.
    SQLRSCloner(List<SQLParameter *> *compnrParameters, SQLRowSource *templateRS,
                SQLParameter *closingParameter);
    // Deletes the template, the stores, the saved context, the current clone when it is not
    // cached, and every cached clone with its key.
    ~SQLRSCloner() override;
    const char *ClassName() const override { return "SQLRSCloner"; }

    // Forwarded to the template. Simplify writes its "(in)" and "(out)" trace lines around the
    // template's.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // Nothing: every clone is optimised when it is made.
    SQLRowSource *PushDown(const SQLHints *, pSQLRSSCSearchCondList *) override { return this; }
    void OptimizeNode() override {}
    // The template goes below a new SQLRSHints, SQLRSFilter (the whole condition; no remainder)
    // or SQLRSProject (a copy of the list, the expressions shared; `exact` as passed in), so that
    // every clone made later carries it. Returns this.
    void PushHints(const SQLHints *hints) override;
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override;
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override;

    // Refused with "Unexpected message SQLRSCloner::<operation>".
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    int PushSort(SQLSortSpecList *sortSpec, int *nullOrder) override;
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns, List<SQLRSGroupSpec> *groupSpecs,
                            int *accepted) override;
    int RowSetIsPrepared() override;
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                              pSQLRSSCSearchCondList *pending, int *combined) override;
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void createNatSubquery() override;
    int DoSetMaxRows(int rows) override;

    // A new cloner over the template's clone, same parameters.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    // Keeps a deep copy of the context for the clones and makes one own store per column (NULL,
    // typed as the column); the template is not prepared.
    void DoPrepare(SQLRSPrepareContext *context) override;
    // The own store of the column: the same address whichever clone runs.
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    // Reads the parameters' values into a key. A NULL company number: nothing runs and the
    // cloner gives no rows. A company number outside 0 to 999: SQLException "HYS00" (native 0)
    // "Invalid company number <n>", nothing runs. The same key as the current clone's: that clone
    // runs again. Else the clone cached under the key, or a new clone of the template for the
    // parameters' values (optimised unless the optimiser is switched off, prepared with the kept
    // context, attached with the attach value, given the kept buffer size and the cloner's
    // deadline, cached) runs. A clone that fails while being made is
    // deleted and the exception passes on; the next Exec tries again.
    void DoExec() override;
    // The current clone's row, copied into the own stores: 1, or 0 at the end (at once after a
    // NULL company number).
    int DoFetch() override;
    int DoSkipRows(int count) override;
    int DoBreak() override;
    int DoGetNumCols() override { return template_->GetNumCols(); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override {
        return template_->GetColumnDescriptor(column);
    }
    // "SQLRSCloner(", one level deeper "CompnrParameters: " with the parameters separated by ","
    // lines, the template, ")".
    void DoPrint() override;
    // VisitCloner only: visitors do not descend into the template or the clones.
    void DoAccept(SQLVisitor *visitor) override;
    // Lets every clone the cloner holds accept `visitor`: the current clone when it is not
    // cached, then every cached clone bucket by bucket; each clone's entry is taken off the
    // visitor's row-source stack again. For the passes that must reach the clones (attach and
    // detach, time-out, buffer size, kept rows); the template is not visited.
    void AcceptOnClones(SQLVisitor *visitor);

    SQLRowSource *GetTemplate() const { return template_; }
    // Gives the template back to the caller (the cloner then deletes none): for a constructor that
    // fails after it made the cloner.
    void ReleaseTemplate() { template_ = nullptr; }
    // The clones made so far (a clone taken from the cache is not counted again).
    int GetClonesMade() const { return clonesMade_; }
    // The clone that runs, or null (before the first Exec, after a NULL company number).
    SQLRowSource *GetCurrentClone() const { return keyIsNull_ ? nullptr : currentClone_; }
    // Whether clones are optimised when made: the statement layer switches it off with the rest of
    // the optimiser (tests that compare both ways). On by default.
    static void SetOptimizeClones(int optimize);
    List<SQLParameter *> &GetCompnrParameters() { return compnrParameters_; }
    SQLParameter *GetClosingParameter() const { return closingParameter_; }
    int GetAttachValue() const { return attachValue_; }
    void SetAttachValue(int value) { attachValue_ = value; }
    // The rows per result block handed to every clone made later (-1: none handed, the default).
    int GetBufferSizeValue() const { return bufferSize_; }
    void SetBufferSizeValue(int size) { bufferSize_ = size; }

  private:
    typedef Hash<Array<int> *, SQLRowSource *> CloneCache;

    SQLRowSource *template_;
    SQLRowSource *currentClone_;
    Array<int> *currentKey_;
    int32_t currentIsCached_;
    CloneCache cache_;
    List<SQLParameter *> compnrParameters_;
    SQLParameter *closingParameter_;
    int32_t keyIsNull_;
    SQLValueStore *stores_;
    int32_t storeCount_;
    SQLRSPrepareContext *savedContext_;
    int32_t attachValue_;
    int32_t bufferSize_;
    int32_t clonesMade_;
    // The key of the running Exec, read into the same room every time (a clone made for it
    // gets a copy).
    Array<int> probe_;
};
