// A pass-through function: a function the library does not know, applied to arguments, which only
// the database driver can evaluate. It stays unchanged in the tree and reaches the driver in the
// token string; every argument must admit the type STRING. The grammar never builds one.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCValueExprList;

class SQLVTSCPTFunc : public SQLVTSCValueExpr {
  public:
    // Owns the name (its lower-cased whole name is the function's name) and the arguments.
    SQLVTSCPTFunc(SQLVTSCIdentifier *name, SQLVTSCValueExprList *arguments)
        : name_(name), arguments_(arguments) {}
    ~SQLVTSCPTFunc() override;

    // The arguments are not cast: returns itself.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override { return this; }
    // A deep copy: the same name, clones of the arguments.
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCPTFunc with the name and the arguments' runtime expressions.
    SQLRSSCValueExpr *CreateRSSC() override;
    void AddTypes(SQLTypeSet &set) override { set.Add(SQLTypeSet::kString); }
    // "PTFunc(" name "(" arguments separated by "," ")" ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Every argument with the caller's flags and rejectCombined 0; returns itself.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Equal names, the same number of arguments, arguments pairwise equal.
    int IsEqualTo(SQLVTSCPTFunc *other) override;
    // Every argument's check; an argument that cannot be a STRING is 42T29 "Type conflict on
    // pass-through function <name>" at this node's line.
    void CheckTypes() override;
    void CheckArrays() override;

    const char *GetName() const;

  private:
    SQLVTSCIdentifier *name_;
    SQLVTSCValueExprList *arguments_;
};
