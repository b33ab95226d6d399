// The base of the logical query nodes: the relational operators of a statement (tables, joins,
// filters, projections, grouping, sorting, unions, DML statements) as the parser builds them and
// the query analysis resolves, checks and turns into execution trees.
//
// A node owns its children, expressions and conditions and deletes them in its destructor; a tree
// belongs to the statement-cache entry that holds its root. Operations a concrete node cannot
// perform stop the process with the internal error "<class>::<operation>() called"; that is a
// programming error, never a user error. Statement errors are SQLExSyntaxError (native 302) at
// the offending element's line.
#pragma once

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/List.h"

class SQLColumnDescriptor;
class SQLExecTree;
class SQLHints;
class SQLParseInfo;
class SQLRowSource;
class SQLVTIndexHint;
class SQLVTScope;
struct SQLRetrySpec;

// The host's where-used callback: (table name, 2) for a table, (table.column, 3) for a column.
// Its result is not used.
typedef int (*SQLWhereUsedFunc)(const char *name, int kind);

class SQLVTNode : public SQLVTObject {
  public:
    SQLVTNode() : hints(nullptr) {}
    SQLVTNode(const SQLVTNode &) = delete;
    SQLVTNode &operator=(const SQLVTNode &) = delete;
    // Deletes the hints record.
    ~SQLVTNode() override;

    // Builds the restart condition of an ORDER BY with a RETRY clause; returns the node that
    // carries it.
    virtual SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                        List<SQLRetrySpec> *retrySpecs) = 0;
    // A new row source for this node, owned by the caller.
    virtual SQLRowSource *DoCreateRS() = 0;
    // The descriptor of output column `position` (from 0), owned by the node.
    virtual const SQLColumnDescriptor *GetColumnDescriptor(int position) = 0;
    virtual int GetNumCols() = 0;
    // Non-zero when the node's rows are read FOR UPDATE.
    virtual int IsForUpdate() = 0;
    // Writes the node and its subtree to the trace stream (layout of SQLVTPrint.h).
    virtual void Print() = 0;
    // Resolves every name against the scope stack and leaves one level for the node's output.
    // Returns the node that stands in this node's place (a node returning another one has
    // deleted itself). `tableNames` is the list of table names an enclosing node hands down
    // (null from the statement); `whereUsed` is the host's callback or null.
    virtual SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *tableNames,
                                           SQLWhereUsedFunc whereUsed) = 0;
    // The node that stands in this node's place once names are resolved: the node itself.
    virtual SQLVTNode *RemoveIfRedundant();
    virtual void DeriveTypes() = 0;
    virtual void CheckArrays() = 0;
    // Hands the index hints of a hint clause to the tables below.
    virtual void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) = 0;
    // Non-zero when the node computes a grouped result; the base stops with
    // "SQLVTNode::IsGroupByQuery() called".
    virtual int IsGroupByQuery();
    // The check pass after name resolution: CheckArrays, DeriveTypes, CheckStatement, in this
    // order on this node (each covers the subtree).
    virtual void Check();
    // A new execution tree, owned by the caller: CreateRS's row-source tree in the base.
    virtual SQLExecTree *CreateExecTree();
    // Statement-level checks after type derivation; nothing in the base.
    virtual void CheckStatement();

    // Turns the node into a row source: DoCreateRS, wrapped in an SQLRSHints over a copy of the
    // node's hints when it has any. When anything throws, the row source built so far is deleted
    // before the exception passes on. The caller owns the result.
    SQLRowSource *CreateRS();

    // The hints of the hint clause that belongs to this node, owned; null when none.
    SQLHints *hints;
};
