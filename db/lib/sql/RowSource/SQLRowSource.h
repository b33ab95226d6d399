// The base of every row source: the nodes of a query's execution tree. Leaves fetch the rows of
// one table from a database driver; inner nodes filter, sort, group, project, join and unite the
// rows of their children inside the library, pulled by Fetch from the root.
//
// A row source owns its children and its runtime expressions and deletes them in its destructor;
// a clone owns its own copies. Every row source carries a serial id for traces (a process-wide
// counter; the first row source of the process gets 1) and the state the public wrappers record
// (1 constructed, 2 prepared, 3 attached, 4 executed; they never refuse an operation because of
// it). The wrappers write trace lines "[<serial id>]<text>" under trace class 0x4.
//
// The class-specific operations have stand-in bodies here that stop the process with
// "Method <class>::<operation> not implemented" (an internal error); each class replaces them as
// it gains the operation. The refusals a class keeps for good stop with "Unexpected message
// <class>::<operation>" (UnexpectedMessage).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/include/Interval.h"
#include "db/lib/sql/include/List.h"

class SQLDBInstance;
class SQLHints;
class SQLParameter;
class SQLRSFetch;
class SQLRSGroupCol;
class SQLRSGroupSpec;
class SQLRSSCColumnRef;
class SQLRSSCSearchCond;
class SQLRSSimplifyInfo;
class SQLRSSCValueExprRefPtrList;
class SQLSortSpecList;
class SQLTokenString;
class pSQLOuterCRef2ParamList;

// Conditions waiting above a node, or collected from one; the list does not own them.
class pSQLRSSCSearchCondList : public List<SQLRSSCSearchCond *> {};
// Column references collected from expressions; not owned.
class pSQLRSSCColumnRefList : public List<SQLRSSCColumnRef *> {};
// Schemas of the tables a fetch reads; each element holds one reference.
class SQLSchemaPtrList : public List<SQLSchemaPtr> {};

// A column reference that leaves the tree being encoded, mapped onto a statement parameter.
struct SQLOuterCRef2Param {
    int32_t level;              // the reference's level
    int32_t column;             // its column number
    SQLParameter *parameter;    // owned by the list's entry
    SQLValueStore *boundStore;  // the store of the outer row, found at Prepare
};

// Owns its entries and their parameters.
class pSQLOuterCRef2ParamList : public List<SQLOuterCRef2Param *> {
  public:
    pSQLOuterCRef2ParamList() {}
    pSQLOuterCRef2ParamList(const pSQLOuterCRef2ParamList &) = delete;
    pSQLOuterCRef2ParamList &operator=(const pSQLOuterCRef2ParamList &) = delete;
    ~pSQLOuterCRef2ParamList() override;

    // The parameter of the entry (level, column); a new entry with a new unbound parameter of
    // undefined type when there is none (std::bad_alloc leaves the list as it was).
    SQLParameter *FindOrAdd(int level, int column);
};

// What Clone hands down a subtree: the company-number parameters a company cloner fixed for the
// clone (null when the caller fixes none). Nodes other than the company placeholders only pass it
// on.
typedef List<SQLParameter *> SQLCloneContext;

// States recorded by the wrappers.
enum SQLRowSourceState {
    SQL_RS_CONSTRUCTED = 1,
    SQL_RS_PREPARED = 2,
    SQL_RS_ATTACHED = 3,
    SQL_RS_EXECUTED = 4
};

class SQLRowSource : public SQLExecTree {
  public:
    // State 1, no row limit, no deadline, counter 0, the next serial id; traces
    // "[<id>]SQLRowSource constructor".
    SQLRowSource();
    SQLRowSource(const SQLRowSource &) = delete;
    SQLRowSource &operator=(const SQLRowSource &) = delete;
    // Traces "[<id>]SQLRowSource destructor".
    ~SQLRowSource() override;

    // The class name used in traces and in the stops of unsupported operations.
    virtual const char *ClassName() const = 0;

    // ---- the public operations (wrappers) ----
    // The visitor's VisitRowSource, then DoAccept.
    void Accept(SQLVisitor *visitor) override;
    // Simplify with no usage record, PushDown with no hints and no pending conditions,
    // OptimizeNode on the node PushDown returned; returns that node.
    SQLRowSource *Optimize() override;
    // DoPrepare; state 2. A failure is traced and passed on (state unchanged).
    void Prepare(SQLRSPrepareContext *context) override;
    // Runs the attach pass over the tree (SQLAttachVisitor: every node state 3, every fetch
    // attached to the session), then state 3. When the pass throws, the detach pass undoes it
    // (every node state 2) and the exception passes on.
    void Attach(int sessionId) override;
    int GetNumCols() override { return DoGetNumCols(); }
    const SQLColumnDescriptor *GetColumnDescriptor(int column) override {
        return DoGetColumnDescriptor(column);
    }
    SQLValueStore *GetValueStoreAddr(int column) override { return DoGetValueStoreAddr(column); }
    // Records the limit (negative: none) and returns DoSetMaxRows.
    int SetMaxRows(int rows) override;
    // Runs the time-out pass (SQLSetTimeOutVisitor): every node of the tree takes the deadline
    // (absolute seconds of the engine's 64-bit wall clock, 0 none), every fetch hands it on. No
    // pass when the deadline is 0 and the tree's is 0 already.
    void SetTimeOut(int64_t deadline) override;
    // The rows per block that a row source or predicate asks of the drivers for a subtree it
    // reads whole for itself (a join's build input, the kept rows of an IN subquery), until the
    // statement sets a size of its own: fewer requests than the resource rds_full gives.
    static constexpr int kWholeReadBlockRows = 500;
    // Runs the buffer-size pass (SQLRSSetBufferSizeVisitor): every fetch of the tree takes the
    // rows per result block.
    void SetBufferSize(int size) override;
    // DoExec; on success row counter 0, state 4, returns 0. Failures are traced and passed on.
    int Exec() override;
    // Deadline passed (clock strictly after it): SQLExZDBError 313. Row limit reached: 0 without
    // DoFetch. Otherwise DoFetch; the counter grows by one whether a row came or not.
    int Fetch() override;
    // Same deadline test as Fetch; DoSkipRows, or the public Fetch up to `count` times when the
    // class cannot skip by itself. Returns the rows skipped (0 for a count of 0 or less).
    int SkipRows(int count) override;
    // DoBreak; state 3.
    int Break() override;
    // Runs the detach pass (SQLDetachVisitor: every node state 2, every fetch detached), then
    // state 2. Never throws: a failure of the pass is traced as "Close() failed" and dropped.
    void Close() override;
    // "[<id>]", the column descriptors under trace bit 0x100, then DoPrint.
    void Print() override;

    // A new, independent copy of the subtree (DoClone): new serial ids, state 1.
    SQLRowSource *Clone(SQLCloneContext *context) { return DoClone(context); }

    // ---- operations of the optimiser and the encoders ----
    virtual void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs);
    virtual int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns);
    virtual void CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters);
    virtual SQLRowSource *Simplify(SQLRSSimplifyInfo *usage);
    virtual SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending);
    virtual void OptimizeNode();
    virtual void PushHints(const SQLHints *hints);
    virtual SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder);
    virtual SQLRowSource *PullFilter(SQLRSSCSearchCond **condition);
    virtual SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition);
    virtual int PushSort(SQLSortSpecList *sortSpec, int *nullOrder);
    virtual SQLRowSource *PushGroup(List<SQLRSGroupCol> *groupColumns,
                                    List<SQLRSGroupSpec> *groupSpecs, int *accepted);
    virtual SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact);
    virtual int RowSetIsPrepared();
    virtual SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount,
                                      pSQLRSSCSearchCondList *pending, int *combined);
    // The base refuses: "Unexpected message CreateLeftOuterJoin(SQLRSFetch*)".
    virtual SQLRowSource *CreateLeftOuterJoin(int joinType, SQLRSFetch *right,
                                              SQLRSSCSearchCond *condition, int *combined);
    // The base refuses: "Unexpected message CreateJoin(SQLRowSource*)".
    virtual SQLRowSource *CreateJoin(int joinType, SQLRowSource **left,
                                     SQLRSSCSearchCond *condition, int *combined);
    // The base refuses: "Unexpected message CreateConstLeftOuterJoin()".
    virtual SQLRowSource *CreateConstLeftOuterJoin(SQLRSSCSearchCond *condition);
    // Null in the base: not combinable.
    virtual SQLRowSource *CreateUnion(SQLRSFetch *other, int all);
    virtual SQLRowSource *CreateUnion(SQLRowSource *other, int all);
    // Appends the node's prefix token form.
    virtual void createTokenString(SQLTokenString *tokens, int depth,
                                   pSQLOuterCRef2ParamList *outerRefs);
    // Placeholders of other back ends: "Method <class>::createNatSubquery not implemented" and
    // "Unexpected message <class>::createQPsubquery".
    virtual void createNatSubquery();
    virtual void createQPsubquery();

    // The rows the row source holds ready after its current row, already taken from a driver
    // (the rest of a fetch's block): a lower bound of the rows still to come; 0 when it holds none
    // or cannot tell. Asks nothing of a driver.
    virtual int64_t RowsHeld() { return 0; }

    // ---- class-specific parts of the wrappers ----
    virtual SQLRowSource *DoClone(SQLCloneContext *context);
    virtual void DoPrepare(SQLRSPrepareContext *context);
    virtual int DoGetNumCols();
    virtual const SQLColumnDescriptor *DoGetColumnDescriptor(int column);
    virtual SQLValueStore *DoGetValueStoreAddr(int column);
    virtual int DoSetMaxRows(int rows);
    virtual void DoExec();
    virtual int DoFetch();
    // Rows skipped, or a negative value when the class cannot skip by itself.
    virtual int DoSkipRows(int count);
    virtual int DoBreak();
    virtual void DoPrint();
    // Accepts the children left to right, calls the visitor's operation for the class and leaves
    // the node on the visitor's row-source stack in place of its children's entries.
    virtual void DoAccept(SQLVisitor *visitor);

    // ---- fields ----
    int GetState() const { return state_; }
    void SetState(int state) { state_ = state; }
    int GetMaxRows() const { return maxRows_; }
    int64_t GetDeadline() const { return deadline_; }
    void SetDeadline(int64_t deadline) { deadline_ = deadline; }
    int GetRowCounter() const { return rowCounter_; }
    int GetSerialId() const { return serialId_; }

  protected:
    // Dump helpers of DoPrint: "<name>(" and a line end, one level deeper; and one level back
    // with ")" on a line of its own (the current line is ended first unless it is empty).
    static void PrintOpen(const char *name);
    static void PrintClose();
    // Ends the current line unless it is empty.
    static void PrintNewLine();
    // One trace line "[<id>]<text>" under trace class 0x4.
    void TraceLine(const char *text) const;
    // Stops with "Method <class>::<operation> not implemented".
    [[noreturn]] void NotImplemented(const char *operation) const;
    // Stops with "Unexpected message <class>::<operation>".
    [[noreturn]] void UnexpectedMessage(const char *operation) const;

  private:
    // The deadline test of Fetch and SkipRows.
    void CheckDeadline() const;

    int32_t state_;
    int32_t maxRows_;
    int64_t deadline_;
    int32_t rowCounter_;
    int32_t serialId_;
};

// The optimisation of a subtree that is not the statement's root (the company cloner's clones):
// Simplify with no usage record, PushDown with no hints and no pending conditions, OptimizeNode on
// the node PushDown returned. Returns that node, which replaces `root`.
SQLRowSource *Optimize(SQLRowSource *root);
