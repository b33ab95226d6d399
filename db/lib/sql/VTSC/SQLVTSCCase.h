// The conditional expressions: the simple CASE (an operand compared with WHEN values), the
// searched CASE (WHEN conditions) and COALESCE (a CASE whose clauses hold only results). The
// grammar builds them; ENUM_DESCRIPTION rewrites itself into a simple CASE during name
// resolution.
//
// Types: the result type set is the compatibility join of the present results' sets (common
// types, plus REAL for INTEGER against REAL, plus ML STRING for STRING against ML STRING); an
// empty join is 42T27. The simple CASE also casts its operand and WHEN values to one comparison
// type. Arrays: the operand and every WHEN value share one depth, and so do the results (42I48).
// A combined column anywhere but inside a WHEN condition is 42I10. All errors are
// SQLExSyntaxError (native 302).
#pragma once

#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCSearchCond;

// One clause: a WHEN value (simple CASE) or a WHEN condition (searched CASE) or neither
// (COALESCE), and the result (null: THEN NULL). Owns all three.
class SQLVTSCCaseWhenClause : public SQLVTObject {
  public:
    SQLVTSCCaseWhenClause(SQLVTSCValueExpr *whenValue, SQLVTSCValueExpr *result)
        : whenValue(whenValue), whenCondition(nullptr), result(result) {}
    SQLVTSCCaseWhenClause(SQLVTSCSearchCond *whenCondition, SQLVTSCValueExpr *result)
        : whenValue(nullptr), whenCondition(whenCondition), result(result) {}
    explicit SQLVTSCCaseWhenClause(SQLVTSCValueExpr *result)
        : whenValue(nullptr), whenCondition(nullptr), result(result) {}
    SQLVTSCCaseWhenClause(const SQLVTSCCaseWhenClause &) = delete;
    SQLVTSCCaseWhenClause &operator=(const SQLVTSCCaseWhenClause &) = delete;
    ~SQLVTSCCaseWhenClause() override;

    // A deep copy with the same line (the WHEN value or condition and the result copied); a
    // failure leaves nothing behind. A WHEN condition over a subquery has no copy: the condition's
    // SQLException "QP999" (302) passes on (VTSC/SQLVTSCSearchCond.h).
    SQLVTSCCaseWhenClause *Clone() const;

    SQLVTSCValueExpr *whenValue;
    SQLVTSCSearchCond *whenCondition;
    SQLVTSCValueExpr *result;
};

// The clauses of one CASE, in order; owns them.
class SQLVTSCCaseWhenClauseList : public SQLVTObject {
  public:
    SQLVTSCCaseWhenClauseList() {}
    SQLVTSCCaseWhenClauseList(const SQLVTSCCaseWhenClauseList &) = delete;
    SQLVTSCCaseWhenClauseList &operator=(const SQLVTSCCaseWhenClauseList &) = delete;
    // Deletes every clause, then the nodes.
    ~SQLVTSCCaseWhenClauseList() override;

    // Takes `clause` at the tail. On std::bad_alloc the clause is deleted and the exception
    // passes on.
    void Append(SQLVTSCCaseWhenClause *clause);
    // The cursor on the first (next) clause, which is returned; null at the end. One cursor per
    // list: a walk must not start another walk of the same list.
    SQLVTSCCaseWhenClause *First() { return list_.First() ? *list_.Current() : nullptr; }
    SQLVTSCCaseWhenClause *Next() { return list_.Next() ? *list_.Current() : nullptr; }
    int Count() const { return list_.Count(); }

  private:
    List<SQLVTSCCaseWhenClause *> list_;
};

class SQLVTSCCase : public SQLVTSCValueExpr {
  public:
    // Owns the operand (null but in the simple CASE), the clauses (never null) and the ELSE
    // (null: none).
    SQLVTSCCase(SQLVTSCValueExpr *operand, SQLVTSCCaseWhenClauseList *clauses,
                SQLVTSCValueExpr *elseResult);
    ~SQLVTSCCase() override;

    // "SIMPLE CASE", "SEARCHED CASE" or "COALESCE", for messages.
    virtual const char *GetName() = 0;

    // Every present result and the ELSE cast to `type` with allowConversion 1; returns itself.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override;
    // The result type set (see the file comment); 42T27 "Type conflict on result expressions of
    // <name> expression" at the CASE's line when it is empty.
    void AddTypes(SQLTypeSet &set) override;
    // Passes the shifts to every part.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // The operand and WHEN parts with flag 0x200 cleared, the results and the ELSE with the
    // caller's flags, every expression with rejectCombined 1; returns itself.
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override;
    // The ELSE's depth, else the first present result's, else -1.
    int GetDepth() override;
    int IsEqual(SQLVTSCValueExpr *other) override { return other->IsEqualTo(this); }
    using SQLVTSCValueExpr::IsEqualTo;
    // Same kind, equal operands, clause by clause equal WHEN values (a WHEN condition is never
    // equal) and results, equal ELSE parts.
    int IsEqualTo(SQLVTSCCase *other) override;
    // Forwards to every part.
    void CheckTypes() override;
    // Every part's check, then the depths: 42I48 for a WHEN value whose depth differs from the
    // operand's, or a result or ELSE whose depth differs from the first result's.
    void CheckArrays() override;

    SQLVTSCValueExpr *GetOperand() const { return operand_; }
    SQLVTSCCaseWhenClauseList *GetClauses() const { return clauses_; }
    SQLVTSCValueExpr *GetElse() const { return else_; }

  protected:
    // Deep copies of the parts handed to `make`, which builds the copy (owning them from then
    // on); on failure the copies made so far are deleted.
    template <class Make>
    SQLVTSCValueExpr *CloneParts(Make make);
    // The runtime clauses of every clause, handed to `make` with the operand's and the ELSE's
    // runtime expressions; on failure everything built is deleted.
    template <class Make>
    SQLRSSCValueExpr *CreateParts(Make make);
    // "WHEN <value or condition> THEN <result or NULL>" lines, then the "ELSE" line.
    void PrintClauses();

    SQLVTSCValueExpr *operand_;
    SQLVTSCCaseWhenClauseList *clauses_;
    SQLVTSCValueExpr *else_;
};

class SQLVTSCSimpleCase : public SQLVTSCCase {
  public:
    SQLVTSCSimpleCase(SQLVTSCValueExpr *operand, SQLVTSCCaseWhenClauseList *clauses,
                      SQLVTSCValueExpr *elseResult)
        : SQLVTSCCase(operand, clauses, elseResult) {}
    const char *GetName() override { return "SIMPLE CASE"; }
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCSimpleCase.
    SQLRSSCValueExpr *CreateRSSC() override;
    // "SimpleCase(", then on lines one level deeper "CASE <operand>", the clauses and the ELSE,
    // then ")".
    void Print() override;
    // The base checks, then one comparison type T for the operand and every WHEN value: 42T27
    // "When operand is not comparable with case operand in case expression" at a WHEN value
    // sharing no type with the operand, 42T27 "Case operand is not comparable with each when
    // operand in case expression" at the operand when no single T exists. Every WHEN value and
    // the operand are then cast to T.
    void CheckTypes() override;
};

class SQLVTSCSearchedCase : public SQLVTSCCase {
  public:
    SQLVTSCSearchedCase(SQLVTSCCaseWhenClauseList *clauses, SQLVTSCValueExpr *elseResult)
        : SQLVTSCCase(nullptr, clauses, elseResult) {}
    const char *GetName() override { return "SEARCHED CASE"; }
    // A deep copy: every clause with its WHEN condition and result, and the ELSE (see
    // SQLVTSCCaseWhenClause::Clone for a condition without a copy).
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCSearchedCase.
    SQLRSSCValueExpr *CreateRSSC() override;
    // "SearchedCase(", then "CASE " followed by the clauses and the ELSE on lines one level
    // deeper, then ")".
    void Print() override;
};

class SQLVTSCCoalesce : public SQLVTSCCase {
  public:
    // One clause per argument, holding only its result.
    explicit SQLVTSCCoalesce(SQLVTSCCaseWhenClauseList *arguments)
        : SQLVTSCCase(nullptr, arguments, nullptr) {}
    const char *GetName() override { return "COALESCE"; }
    SQLVTSCValueExpr *Clone() override;
    // SQLRSSCCoalesce.
    SQLRSSCValueExpr *CreateRSSC() override;
    // "COALESCE(", every argument on a line one level deeper, ")".
    void Print() override;
};
