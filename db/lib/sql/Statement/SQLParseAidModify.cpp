// The parse aid's builders of DELETE and UPDATE statements (SQLParseAid.h).
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseAid.h"
#include "db/lib/sql/VTNode/SQLVTDelete.h"
#include "db/lib/sql/VTNode/SQLVTSetClause.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTUpdate.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"

namespace {

// The restrictions of a WHERE condition, owned with their elements until handed to the node.
struct SpecArrayGuard {
    // Stays null when the statement has no WHERE condition, so the node is then given a null
    // array.
    SQLVTSCCompnrSpecArray *specs = nullptr;
    // Runs with a filled array only when a builder throws before Release; the elements are deleted
    // one by one, then the array.
    ~SpecArrayGuard() {
        if (specs == nullptr) return;
        for (int i = 0; i < specs->Count(); ++i) delete (*specs)[i];
        delete specs;
    }
    SQLVTSCCompnrSpecArray *Release() {
        SQLVTSCCompnrSpecArray *taken = specs;
        specs = nullptr;
        return taken;
    }
};

// Moves the restrictions of `condition` into `guard` and refuses REFERS TO predicates with
// `state` and `text`; returns what remains of the condition (owned by the caller).
SQLVTSCSearchCond *SplitCondition(std::unique_ptr<SQLVTSCSearchCond> condition,
                                  SpecArrayGuard &guard, const char *state, const char *text) {
    if (condition == nullptr) return nullptr;
    guard.specs = new SQLVTSCCompnrSpecArray(10);
    // Until the extraction returns, `condition` still owns the tree, so an exception frees it. The
    // release must precede the reset: were `rest` the same object, reset alone would delete it.
    SQLVTSCSearchCond *rest = condition->ExtractCompnrSpecs(guard.specs);
    condition.release();
    condition.reset(rest);
    // The restrictions were the whole condition: nothing remains to search for REFERS TO, but
    // `guard` keeps what was extracted.
    if (condition == nullptr) return nullptr;
    // Declared outside the try block so that the handler can reach the extracted predicates,
    // whether extraction fails midway or the refusal below is thrown. The line number is read
    // before they are deleted.
    SQLVTSCRefersArray refers(10);
    try {
        rest = condition->ExtractRefers(&refers);
        condition.release();
        condition.reset(rest);
        if (refers.Count() > 0) throw SQLExSyntaxError(state, text, refers[0]->lineNumber);
    } catch (...) {
        for (int i = 0; i < refers.Count(); ++i) delete refers[i];
        throw;
    }
    return condition.release();
}

}  // namespace

SQLVTNode *BuildDeleteStatement(SQLVTTable *table, SQLVTSCSearchCond *where) {
    std::unique_ptr<SQLVTTable> tableGuard(table);
    SpecArrayGuard specs;
    std::unique_ptr<SQLVTSCSearchCond> condition(
        SplitCondition(std::unique_ptr<SQLVTSCSearchCond>(where), specs, "42I61",
                       "REFERS TO predicate in WHERE clause of DELETE statement"));
    // The guards let go only after construction, so a failed allocation still frees the table and
    // the condition.
    auto *node = new SQLVTDelete(tableGuard.get(), condition.get());
    tableGuard.release();
    condition.release();
    node->lineNumber = table->lineNumber;
    node->SetCompnrSpecs(specs.Release());
    return node;
}

// Works as BuildDeleteStatement does, with the SET clauses guarded before SplitCondition can
// throw, so a refused REFERS TO predicate frees them too.
SQLVTNode *BuildUpdateStatement(SQLVTTable *table, SQLVTSetClauseList *setClauses,
                                SQLVTSCSearchCond *where) {
    std::unique_ptr<SQLVTTable> tableGuard(table);
    std::unique_ptr<SQLVTSetClauseList> clauses(setClauses);
    SpecArrayGuard specs;
    std::unique_ptr<SQLVTSCSearchCond> condition(
        SplitCondition(std::unique_ptr<SQLVTSCSearchCond>(where), specs, "42I62",
                       "REFERS TO predicate in WHERE clause of UPDATE statement"));
    // The condition comes before the clauses here, the reverse of this builder's own parameters.
    auto *node = new SQLVTUpdate(tableGuard.get(), condition.get(), clauses.get());
    tableGuard.release();
    condition.release();
    clauses.release();
    node->lineNumber = table->lineNumber;
    node->SetCompnrSpecs(specs.Release());
    return node;
}
