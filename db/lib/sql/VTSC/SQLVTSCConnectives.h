// The logical connectives of search conditions: AND and OR over a list of operands, NOT over one.
//
// AND and OR flatten: an operand that is a connective of the same kind gives up its operands to
// the new one and deletes itself, so a AND (b AND c) is one AND of a, b and c in source order,
// while an OR inside an AND stays one operand. After ExtractCompnrSpecs or ExtractRefers an AND or
// OR holds at least two operands: with none left it deletes itself and answers null, with one it
// answers that operand and deletes itself.
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCAnd : public SQLVTSCSearchCond {
  public:
    // Owns both from the call on: `left`'s, then `right`'s AddToAndList fill the operands. When
    // the construction fails both are deleted (what was moved already with the new list) and the
    // exception passes on. A new-expression whose own allocation fails never reaches the
    // constructor and leaves both with the caller: use Create to hand them over in every case.
    SQLVTSCAnd(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right);
    // Every element of `operands` through AddToAndList into a new list; the given list object is
    // deleted. Owns the list and its elements from the call on; on failure all are deleted.
    explicit SQLVTSCAnd(pSQLVTSCSearchCondList *operands);
    // A new AND that owns its arguments from the call on, also when its own allocation fails.
    static SQLVTSCAnd *Create(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right);
    static SQLVTSCAnd *Create(pSQLVTSCSearchCondList *operands);
    // Deletes every operand, then the list.
    ~SQLVTSCAnd() override;

    SQLVTSCSearchCond *Clone() override;
    // SQLRSSCAnd over the operands' runtime conditions in order.
    SQLRSSCSearchCond *CreateRSSC() override;
    // "And(", the operands one level deeper separated by ", ", then ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override;
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override;
    void CheckArrays() override;
    void CheckTypes() override;
    // Moves the operands, in order, to `list` and deletes this AND. On std::bad_alloc the
    // operands not yet moved stay here and the AND is not deleted.
    void AddToAndList(pSQLVTSCSearchCondList *list) override;

    pSQLVTSCSearchCondList *GetOperands() const { return operands_; }

  private:
    pSQLVTSCSearchCondList *operands_;
};

class SQLVTSCOr : public SQLVTSCSearchCond {
  public:
    // As for SQLVTSCAnd, through AddToOrList.
    SQLVTSCOr(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right);
    explicit SQLVTSCOr(pSQLVTSCSearchCondList *operands);
    static SQLVTSCOr *Create(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right);
    static SQLVTSCOr *Create(pSQLVTSCSearchCondList *operands);
    ~SQLVTSCOr() override;

    SQLVTSCSearchCond *Clone() override;
    // SQLRSSCOr over the operands' runtime conditions in order.
    SQLRSSCSearchCond *CreateRSSC() override;
    // "Or(", the operands one level deeper separated by ", ", then ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCOr::MapColumnIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    // 42I30 "Compnr specification in OR condition" at the OR's line as soon as an operand gave
    // up a restriction (that operand already replaced by what is left of it).
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override;
    // 42I15 "REFERS TO predicate in OR condition", likewise.
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override;
    void CheckArrays() override;
    void CheckTypes() override;
    // Moves the operands, in order, to `list` and deletes this OR (as AND's AddToAndList).
    void AddToOrList(pSQLVTSCSearchCondList *list) override;

    pSQLVTSCSearchCondList *GetOperands() const { return operands_; }

  private:
    pSQLVTSCSearchCondList *operands_;
};

class SQLVTSCNot : public SQLVTSCSearchCond {
  public:
    // Owns `operand`.
    explicit SQLVTSCNot(SQLVTSCSearchCond *operand) : operand_(operand) {}
    ~SQLVTSCNot() override;

    SQLVTSCSearchCond *Clone() override;
    // SQLRSSCNot over the operand's runtime condition.
    SQLRSSCSearchCond *CreateRSSC() override;
    // "Not(", the operand one level deeper, then ")".
    void Print() override;
    // Not supported: internal error "SQLVTSCNot::MapColumnIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    // The operand replaced by its own result; 42I29 "Compnr specification in NOT condition" at
    // the NOT's line when it gave up a restriction.
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override;
    // Likewise, 42I16 "REFERS TO predicate in NOT condition".
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override;
    void CheckArrays() override;
    void CheckTypes() override;

    // The operand (null after a failed extraction took it away).
    SQLVTSCSearchCond *GetOperand() const { return operand_; }

  private:
    SQLVTSCSearchCond *operand_;
};
