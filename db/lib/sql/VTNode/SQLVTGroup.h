// The logical node of GROUP BY and of the set functions of a query specification. It sits between
// the FROM/WHERE part (its child) and the HAVING filter or the projection. Name resolution resolves
// the grouping columns and pushes a group scope level over the child's level; every grouping
// column and set function that the select list or HAVING refers to is then registered through that
// level (AddGroupSpec) and becomes one output column. A tentative node (made without GROUP BY or
// HAVING) that registered no set function removes itself (RemoveIfRedundant). The node types the
// set functions and builds an SQLRSGroup.
//
// Owns its child, the parser's GROUP BY list (until resolution), the grouping columns, its own
// descriptors and one reference to each set function's argument; borrows the parse info.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTGroupRegistry.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/List.h"

class SQLParameter;
class SQLVTSCIdentifier;

// The GROUP BY identifiers as the parser lists them; the list owns and deletes them.
class SQLVTGroupByList : public List<SQLVTSCIdentifier *> {
  public:
    SQLVTGroupByList() {}
    SQLVTGroupByList(const SQLVTGroupByList &) = delete;
    SQLVTGroupByList &operator=(const SQLVTGroupByList &) = delete;
    ~SQLVTGroupByList() override;
};

// A resolved grouping column: its id in the child's output and, for a multi-language column, the
// data-language parameter (borrowed from the parse info), else null.
struct SQLVTGroupCol {
    int32_t columnId;
    SQLParameter *language;
};

// One output column of the node. Copies share the expression reference.
struct SQLVTGroupSpec {
    enum Kind { kGroupColumn = 0, kSetFunction = 1, kCountStar = 2 };

    SQLVTSCValueExprRefPtr expression;  // kind 1: the set function's argument
    int32_t columnId;                   // kind 0: the child column; else -1
    int32_t kind;
    int32_t function;        // kind 1: 0 MIN, 1 MAX, 2 SUM, 3 AVG, 4 COUNT
    SQLParameter *language;  // kind 0: the data-language parameter for a multi-language column

    // Same kind and: the same column (kind 0); the same function and the same or an equal
    // argument (kind 1); always (kind 2).
    int IsEqual(const SQLVTGroupSpec &other) const;
};

class SQLVTGroup : public SQLVTNode, public SQLVTGroupRegistry {
  public:
    // Takes the child and the GROUP BY list (null without GROUP BY); `grouped` is 1 for GROUP BY
    // and HAVING, 0 for a tentative node.
    SQLVTGroup(SQLVTNode *child, SQLVTGroupByList *groupByList, int grouped);
    // Deletes the GROUP BY list, the grouping columns, the owned descriptors and the child, and
    // releases the arguments.
    ~SQLVTGroup() override;

    // Internal error "SQLVTGroup::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // A new SQLRSGroup over the child's row source: the grouping columns with the current
    // data-language index (or -1), one runtime set-function entry per set function (COUNT(*) alone
    // when there is none). On failure what was built is deleted and the exception passes on.
    SQLRowSource *DoCreateRS() override;
    // The node's own descriptor of output column `position`, or the child's descriptor of the
    // set function's column.
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override { return specs_.Count(); }
    int IsForUpdate() override;
    // "VTGroup(" with the GROUP BY list or the grouping columns, the set functions and the child,
    // ")".
    void Print() override;
    // Resolves the child, then the GROUP BY list in the child's level; pops that level and pushes
    // a group level over it. SQLExSyntaxError at the identifier's line: 42I02 "Ambiguous column
    // reference '<name>'", 42I04 "Unknown table '<qualifier>'" (company number of an unknown or
    // enclosing table), 42I03 "Unknown column '<name>'". Returns this node.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    // This node when grouped; otherwise the child, detached, after deleting this node.
    SQLVTNode *RemoveIfRedundant() override;
    // Every set-function argument: CheckTypes, its one type again (42T31) and its Cast to that
    // type; then the child's DeriveTypes.
    void DeriveTypes() override;
    // The child's CheckArrays; then every set-function argument's, and SQLException "42I51"
    // (native 302) "Aggregate function applied to array column" for an array argument.
    void CheckArrays() override;
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override;
    int IsGroupByQuery() override { return 1; }

    // The output position of `spec`: an equal set function's, or a new one appended with its
    // descriptor.
    // A set function is typed first: 42T31 "No appropriate type could be derived for aggregate
    // function", 42T20 "Invalid argument type for SUM function" / "... for AVG function" at the
    // argument's line; the set function is not added then.
    int AddGroupSpec(const SQLVTGroupSpec &spec);
    int HasGroupColumn(int columnId) override;

    // SQLVTGroupRegistry.
    int IsGrouped() override { return grouped_; }
    void SetGrouped() override { grouped_ = 1; }
    int AddGroupColumnSpec(int columnId) override;
    int AddSetFunctionSpec(const SQLVTSCValueExprRefPtr &argument, int kind) override;

    SQLVTNode *GetChild() const { return child_; }
    const SQLVTGroupSpec &GetSpec(int i) const { return specs_[i]; }
    int GetGroupColumnCount() const { return groupColumns_ ? groupColumns_->Count() : 0; }
    const SQLVTGroupCol &GetGroupColumn(int i) const { return (*groupColumns_)[i]; }

  private:
    // The descriptor of a new set function, typing (and for a multi-language argument,
    // wrapping) its argument.
    SQLColumnDescriptor *SetFunctionDescriptor(SQLVTGroupSpec &spec);
    // The one type of a set-function argument, or 42T31.
    int ArgumentType(SQLVTSCValueExpr *argument);
    void ResolveGroupBy(SQLVTScope *scope, int flags, SQLWhereUsedFunc whereUsed,
                        List<char *> **groupedNames);
    void AddGroupColumn(const SQLColumnDescriptor &descriptor, int32_t columnId);

    SQLParseInfo *parseInfo_;
    SQLVTNode *child_;
    SQLVTGroupByList *groupByList_;
    Array<SQLVTGroupCol> *groupColumns_;
    Array<SQLVTGroupSpec> specs_;
    Array<SQLColumnDescriptor *> descriptors_;
    int32_t grouped_;
};
