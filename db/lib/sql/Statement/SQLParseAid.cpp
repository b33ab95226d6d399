/*
 * Builds the logical nodes and predicate trees of a query from the pieces a SQL parser hands over.
 * The builders own their pointer arguments from entry: guards hold them and let go only when a new
 * node has taken them, so an exception frees whatever is not yet built in. BuildQuerySpecification
 * stacks a query from the bottom up: FROM list, WHERE filter, company union, group, HAVING filter,
 * project. BuildQueryStatement then puts sort, prepare and clear/unref nodes on top. Parser flags,
 * nesting level and the saved line come from the globals sqlParser and sqlGrammar, which must be
 * set before a query specification is built.
 */
#include "db/lib/sql/Statement/SQLParseAid.h"

#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTFilter.h"
#include "db/lib/sql/VTNode/SQLVTGroup.h"
#include "db/lib/sql/VTNode/SQLVTMultiCompnrUnion.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTClearUnref.h"
#include "db/lib/sql/VTNode/SQLVTPrepare.h"
#include "db/lib/sql/VTNode/SQLVTSort.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"
#include "db/lib/sql/VTSC/SQLVTSCSetFuncSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCInSubquery.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstrOrIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

// Parse flag: top query statements with the clear/unref node.
constexpr int kParseClearUnref = 0x04;

// The one value of an implicit constructor, which is deleted; any other kind raises `sqlState`
// with `text` at the constructor's line (the constructor deleted too).
SQLVTSCValueExpr *TakeSingleValue(SQLVTSCRowValueConstr *operand, const char *sqlState,
                                  const char *text) {
    std::unique_ptr<SQLVTSCRowValueConstr> row(operand);
    // Both tests count: (a, b) fails on the number of values, and an explicit constructor fails on
    // its kind even with one value.
    if (row->GetKind() != SQL_ROW_IMPLICIT || row->Count() != 1)
        throw SQLExSyntaxError(sqlState, text, row->lineNumber);
    row->FirstValue();
    SQLVTSCValueExpr *value = row->CurrentValue();
    // Detaches the value, since the row is deleted on return and would otherwise take the returned
    // value with it.
    row->RemoveCurrentValue();
    return value;
}

// Gives `predicate` the value's line and wraps it in NOT when `notFlag` is 1 (the NOT on the
// same line). Takes the predicate.
SQLVTSCSearchCond *Finish(SQLVTSCSearchCond *predicate, int line, int notFlag) {
    predicate->lineNumber = line;
    // Only the exact value 1 negates; any other value of notFlag returns the predicate as it is.
    if (notFlag != 1) return predicate;
    std::unique_ptr<SQLVTSCSearchCond> guard(predicate);
    SQLVTSCSearchCond *negation = new SQLVTSCNot(predicate);
    // The NOT owns the predicate from here; until then the guard frees it if the allocation
    // throws.
    guard.release();
    negation->lineNumber = line;
    return negation;
}

// Hands a hint clause to `node`: index hints to its tables, the SQLHints record to the node;
// the clause is deleted.
void ApplyHints(SQLVTNode *node, SQLVTHints *hints) {
    std::unique_ptr<SQLVTHints> clause(hints);
    if (clause->GetIndexHints().Count() > 0) node->SetIndexHintsOnTables(&clause->GetIndexHints());
    // A later clause replaces the node's earlier hints record; the two are not merged.
    delete node->hints;
    node->hints = clause->TakeSQLHints();
}

}  // namespace

SQLVTSCSearchCond *BuildInSubqueryPredicate(SQLVTSCRowValueConstr *operand, SQLVTNode *subquery,
                                            int notFlag) {
    // Guarded before TakeSingleValue runs, because that call deletes only the operand when it
    // throws.
    std::unique_ptr<SQLVTNode> query(subquery);
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I26", "Combined expression in IN predicate"));
    // Read now, because the guard is empty once the predicate has taken the value.
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate = new SQLVTSCInSubquery(value.get(), query.get());
    value.release();
    query.release();
    return Finish(predicate, line, notFlag);
}

SQLVTNode *BuildSubquery(SQLVTNode *query, SQLVTHints *hints, int line) {
    std::unique_ptr<SQLVTNode> node(query);
    if (hints != nullptr) ApplyHints(node.get(), hints);
    // The caller's line replaces the one the query carried.
    node->lineNumber = line;
    return node.release();
}

SQLVTSCSearchCond *BuildInListPredicate(SQLVTSCRowValueConstr *operand, SQLVTSCRowValueConstr *list,
                                        int notFlag) {
    // Only the left operand is reduced to a single value; the list goes into the predicate whole,
    // as a row constructor.
    std::unique_ptr<SQLVTSCRowValueConstr> set(list);
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I26", "Combined expression in IN predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate = new SQLVTSCInSet(value.get(), set.get());
    value.release();
    set.release();
    return Finish(predicate, line, notFlag);
}

SQLVTSCSearchCond *BuildLikePredicate(SQLVTSCRowValueConstr *operand, SQLVTSCValueExpr *pattern,
                                      SQLVTSCValueExpr *escape, int notFlag, int mode) {
    // Pattern and escape are guarded first, so an operand refused with 42I08 does not leak them.
    std::unique_ptr<SQLVTSCValueExpr> patternGuard(pattern), escapeGuard(escape);
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I08", "Combined expression in LIKE predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate =
        new SQLVTSCLike(value.get(), patternGuard.get(), escapeGuard.get(), mode);
    value.release();
    patternGuard.release();
    escapeGuard.release();
    return Finish(predicate, line, notFlag);
}

// A row such as (a, b) is refused with 42I81 before a predicate is made.
SQLVTSCSearchCond *BuildIsNullPredicate(SQLVTSCRowValueConstr *operand, int notFlag) {
    std::unique_ptr<SQLVTSCValueExpr> value(
        TakeSingleValue(operand, "42I81", "Row value constructor in IS NULL predicate"));
    const int line = value->lineNumber;
    SQLVTSCSearchCond *predicate = new SQLVTSCIsNull(value.get());
    value.release();
    return Finish(predicate, line, notFlag);
}

// The node depends on which of `index` and `length` are given. For operand s and first 2: index 4
// and length 3 give the substring (2, 3) of element 4 of s; length 3 alone gives the substring (2,
// 3) of s; neither gives a node that leaves open whether 2 is a position or an index. An index
// without a length also takes the first branch, with a null length.
SQLVTSCValueExpr *BuildElementAccess(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *first,
                                     SQLVTSCValueExpr *index, SQLVTSCValueExpr *length) {
    std::unique_ptr<SQLVTSCValueExpr> a(operand), b(first), i(index), l(length);
    const int line = a->lineNumber;
    SQLVTSCValueExpr *result;
    if (i != nullptr) {
        std::unique_ptr<SQLVTSCValueExpr> element(new SQLVTSCIndexing(a.get(), i.get()));
        // The element node owns operand and index now; they must leave their guards before the
        // next allocation, or a throw there would delete them twice.
        a.release();
        i.release();
        element->lineNumber = line;
        result = new SQLVTSCSubstr(element.get(), b.get(), l.get());
        element.release();
    } else if (l != nullptr) {
        result = new SQLVTSCSubstr(a.get(), b.get(), l.get());
        a.release();
    } else {
        result = new SQLVTSCSubstrOrIndexing(a.get(), b.get());
        a.release();
    }
    // All three branches have passed `first` on. In the last one the length is null, so releasing
    // it does nothing.
    b.release();
    l.release();
    result->lineNumber = line;
    return result;
}

// Wraps a finished query in the optional statement nodes. The order fixes the nesting: sort lies
// under prepare, and prepare under clear/unref. Each wrapper takes the query's line, so that
// errors raised on it point at the statement. Without sort specifications, prepare or the parse
// flag, the query itself is returned.
SQLVTNode *BuildQueryStatement(SQLVTNode *query, SQLVTSortSpecList *sortSpecs, int prepared,
                               SQLVTHints *hints, int parseFlags) {
    std::unique_ptr<SQLVTNode> node(query);
    std::unique_ptr<SQLVTSortSpecList> sortGuard(sortSpecs);
    std::unique_ptr<SQLVTHints> hintGuard(hints);
    const int line = query->lineNumber;
    if (sortGuard != nullptr) {
        auto *sort = new SQLVTSort(node.get(), sortGuard.get());
        sort->lineNumber = line;
        // Release has to come before reset: resetting a guard that still owns the query would
        // delete the child the sort node now holds.
        node.release();
        sortGuard.release();
        node.reset(sort);
    }
    if (prepared) {
        auto *prepare = new SQLVTPrepare(node.get());
        prepare->lineNumber = line;
        node.release();
        node.reset(prepare);
    }
    if (parseFlags & kParseClearUnref) {
        auto *top = new SQLVTClearUnref(node.get());
        top->lineNumber = line;
        node.release();
        node.reset(top);
    }
    // Applied last, so the hints record lands on the topmost node, whichever wrapper that is.
    // ApplyHints guards the clause itself, hence the release.
    if (hintGuard != nullptr) ApplyHints(node.get(), hintGuard.release());
    return node.release();
}

namespace {

// Adds the table `name` to the FROM list unless a visible table has that name already or the
// dictionary does not know it; the table gets the statement's company-number parameter and joins
// the parse info's table list, so that its company-number restrictions are checked as those of a
// named table are. The table takes `line`, the line of the name that brought it in.
void AddImplicitTable(const char *name, SQLVTMultiJoin *from, SQLParseInfo *parseInfo, int line) {
    // A null name comes from an unqualified column. The HasTable test makes a.x and a.y bring in
    // table a only once.
    if (name == nullptr || from->HasTable(name)) return;
    std::unique_ptr<char[]> copy(new char[std::strlen(name) + 1]);
    std::strcpy(copy.get(), name);
    SQLVTTable *table;
    try {
        table = new SQLVTTable(copy.get(), nullptr);
    } catch (const SQLSchemaExNotExists &) {
        // The name copy is still guarded here and is freed on return. Exceptions of other types
        // pass on to the caller.
        return;  // a qualifier that names no table is ignored
    }
    copy.release();
    std::unique_ptr<SQLVTTable> guard(table);
    table->lineNumber = line;
    if (parseInfo != nullptr) table->SetCompnrParameter(parseInfo);
    // The item is not hidden, so the next HasTable call with this name finds it.
    auto *item = new SQLPTTable(guard.get(), 0);
    guard.release();
    from->AddTableReference(item, 0);
    // Registered only after the FROM list has taken the item, so an earlier failure leaves no
    // pointer to a deleted table in the parse info.
    if (parseInfo != nullptr) parseInfo->AddTable(table);
}

// The identifier whose qualifier names a table for an expression item: the argument of a set
// function or the operand of an undecided substring-or-indexing, when that is a name; else null.
SQLVTSCIdentifier *ExpressionTableName(SQLVTSCValueExpr *expression) {
    // Stays null for other kinds of expression, so the names inside a sum such as a.x + 1 bring in
    // no table.
    SQLVTSCValueExpr *operand = nullptr;
    if (auto *function = dynamic_cast<SQLVTSCSetFuncSpec *>(expression))
        operand = function->GetArgument();
    else if (auto *access = dynamic_cast<SQLVTSCSubstrOrIndexing *>(expression))
        operand = access->GetOperand();
    return operand != nullptr ? operand->AsIdentifier() : nullptr;
}

// The qualifiers of the select items: of a name, a table.* or a company-number column, and of
// the name inside a set function or an undecided substring-or-indexing.
void AddSelectListTables(SQLVTMultiJoin *from, SQLVTSelectList *list, SQLParseInfo *parseInfo) {
    for (int i = 0; i < list->GetCount(); ++i) {
        SQLVTSelectItem *item = list->GetItem(i);
        SQLVTSCIdentifier *id = nullptr;
        switch (item->GetKind()) {
            case 0:
                // Kind 0 carries no name and adds nothing; an unknown kind raises an internal
                // error rather than being skipped.
                break;
            case 1:
            case 2:
            case 4:
                id = item->GetIdentifier();
                break;
            case 3:
                id = ExpressionTableName(item->GetExpression());
                break;
            default:
                SQL_INTERNAL_ERROR("Unexpected select item type: %d", item->GetKind());
        }
        if (id != nullptr) AddImplicitTable(id->GetQualifier(), from, parseInfo, id->lineNumber);
    }
}

// The target tables of the REFERS TO predicates.
void AddRefersTables(SQLParseInfo *parseInfo, SQLVTSCRefersArray *refers, SQLVTMultiJoin *from) {
    for (int i = 0; i < refers->Count(); ++i) {
        SQLVTSCValueExpr *to = (*refers)[i]->GetTo();
        SQLVTSCIdentifier *target = to != nullptr ? to->AsIdentifier() : nullptr;
        if (target == nullptr) continue;
        // A target without a qualifier is itself the table name: both b and b.x lead to table b.
        AddImplicitTable(
            target->GetQualifier() != nullptr ? target->GetQualifier() : target->GetFullName(),
            from, parseInfo, target->lineNumber);
    }
}

// COUNT(*) > 0: the implicit HAVING condition of a query whose select list has MIN, MAX, SUM or
// AVG, so that an empty table gives no row.
// A row constructor that cannot be made leaves its value with the caller, who deletes it.
SQLVTSCSearchCond *ImplicitHaving() {
    // Over an empty table the count is 0, 0 > 0 is false and the single group is dropped. Each
    // value stays guarded until its row constructor has it, and both rows until the comparison has
    // them.
    std::unique_ptr<SQLVTSCValueExpr> count(new SQLVTSCSetFuncSpec());
    std::unique_ptr<SQLVTSCRowValueConstr> left(new SQLVTSCImplicitRowValueConstr(count.get()));
    count.release();
    std::unique_ptr<SQLVTSCValueExpr> zero(new SQLVTSCIntegerConst(0));
    std::unique_ptr<SQLVTSCRowValueConstr> right(new SQLVTSCImplicitRowValueConstr(zero.get()));
    zero.release();
    SQLVTSCSearchCond *comparison = new SQLVTSCComparison(left.get(), 3, right.get());
    left.release();
    right.release();
    return comparison;
}

}  // namespace

// Builds the node tree of one SELECT. `from`, `where`, `groupBy`, `having` and `hints` may be
// null, but the select list must exist. The steps depend on each other: REFERS TO predicates leave
// the WHERE condition first because their targets can add tables, company-number predicates leave
// it next, and only the rest becomes a filter. Grouping is decided from the select list's flags,
// so the list is handed to the project last.
SQLVTNode *BuildQuerySpecification(int distinct, int forUpdate, SQLVTSelectList *selectList,
                                   SQLVTMultiJoin *from, SQLVTSCSearchCond *where,
                                   SQLVTGroupByList *groupBy, SQLVTSCSearchCond *having,
                                   SQLVTHints *hints) {
    std::unique_ptr<SQLVTSelectList> list(selectList);
    std::unique_ptr<SQLVTMultiJoin> fromGuard(from);
    std::unique_ptr<SQLVTSCSearchCond> condition(where);
    std::unique_ptr<SQLVTGroupByList> groupGuard(groupBy);
    std::unique_ptr<SQLVTSCSearchCond> havingGuard(having);
    std::unique_ptr<SQLVTHints> hintGuard(hints);
    SQLParseInfo *parseInfo = sqlParser.parseInfo;

    // A missing FROM clause becomes an empty list, which gives implicit tables a place to go and
    // spares the code below a null test.
    if (fromGuard == nullptr) fromGuard.reset(new SQLVTMultiJoin);
    SQLVTMultiJoin *fromList = fromGuard.get();
    SQLVTSCRefersArray *refers = nullptr;
    if (condition != nullptr) {
        refers = new SQLVTSCRefersArray(10);
        // The FROM list gets the array before it is filled, so predicates already extracted have a
        // holder if the extraction throws.
        fromList->SetRefers(refers);
        SQLVTSCSearchCond *rest = condition->ExtractRefers(refers);
        // The old root is let go without being deleted, because `rest` may be that root or a part
        // of it. `rest` is null when nothing but REFERS TO predicates was there.
        condition.release();
        condition.reset(rest);
    }
    if (sqlParser.flags & SQL_PARSE_FROM_OPTIONAL) {
        AddSelectListTables(fromList, list.get(), parseInfo);
        if (refers != nullptr) AddRefersTables(parseInfo, refers, fromList);
        // Reached with no items when there was no FROM clause and neither the select list nor a
        // REFERS TO target named a known table.
        if (fromList->GetItemCount() == 0)
            throw SQLExSyntaxError("42I60", "FROM clause is missing", 0);
    }
    // Comes after the implicit tables were added, so the list is complete when it is marked.
    if (forUpdate) fromList->SetForUpdate();
    SQLVTSCCompnrSpecArray *specs = nullptr;
    // The condition may have been used up by the first extraction; `specs` then stays null, which
    // the loop below tests for.
    if (condition != nullptr) {
        specs = new SQLVTSCCompnrSpecArray(10);
        fromList->SetCompnrSpecs(specs);
        SQLVTSCSearchCond *rest = condition->ExtractCompnrSpecs(specs);
        condition.release();
        condition.reset(rest);
    }
    // The node tree owns the FROM list from here; `fromList` stays valid as a borrowed pointer and
    // is used again for the FOR UPDATE check.
    std::unique_ptr<SQLVTNode> node(fromGuard.release());
    if (condition != nullptr) {
        auto *filter = new SQLVTFilter(node.get(), condition.get());
        node.release();
        condition.release();
        node.reset(filter);
    }

    const char *compnrName = SQLParseCompnrColumnName();
    std::unique_ptr<List<int>> inList;
    std::unique_ptr<SQLParameter> inParameter;
    for (int i = 0; specs != nullptr && i < specs->Count(); ++i) {
        SQLVTSCCompnrSpec *spec = (*specs)[i];
        List<int> *numbers = nullptr;
        // A predicate that lists companies yields a parameter and its numbers, both owned here.
        // The query is then run over that list, with the parameter standing for the current
        // company.
        SQLParameter *parameter = spec->ConvertListToParameter(&numbers);
        if (parameter != nullptr) {
            std::unique_ptr<List<int>> numbersGuard(numbers);
            std::unique_ptr<SQLParameter> parameterGuard(parameter);
            // At most one list is accepted per query specification. Lists (100, 200) and (200,
            // 300) in one WHERE raise 42I89 at the second, whichever tables they restrict.
            if (inParameter != nullptr)
                throw SQLExSyntaxError(
                    "42I89", "Multiple _compnr IN predicates defined within a query specification",
                    spec->lineNumber);
            inList = std::move(numbersGuard);
            inParameter = std::move(parameterGuard);
        }
        SQLVTSCIdentifier *other = nullptr;
        // Equating two company-number columns passes. Equating one with an ordinary column is
        // refused in a WHERE clause.
        if (spec->GetJoinIdentifier(&other) && std::strcmp(other->GetColumnPart(), compnrName) != 0)
            throw SQLExSyntaxError("42I89",
                                   String("Multi ") + compnrName + " join used in the WHERE clause",
                                   spec->lineNumber);
    }

    if (inParameter != nullptr) {
        // One query per listed company: the inner query delivers every column of the FROM list.
        std::unique_ptr<SQLVTSelectList> star(new SQLVTSelectList);
        star->Append(new SQLVTSelectItem());
        auto *inner = new SQLVTProject(node.get(), star.get(), 0);
        node.release();
        star.release();
        node.reset(inner);
        inner->lineNumber = sqlGrammar.savedLine;
        // The union stands above the WHERE filter and below the group node, so grouping works on
        // the rows of all listed companies together: COUNT(*) over companies 100 and 200 gives one
        // count, not two.
        auto *multi = new SQLVTMultiCompnrUnion(inList.get(), node.get(), inParameter.get());
        inList.release();
        node.release();
        inParameter.release();
        node.reset(multi);
        multi->lineNumber = sqlGrammar.savedLine;
    }

    int grouped = -1;  // -1: no group node
    if (groupGuard != nullptr) {
        grouped = 1;
    } else {
        // Applies only to the outermost query outside ansi mode: SELECT MAX(x) gets the extra
        // condition there, while the same text in a subquery does not.
        if (!(sqlParser.flags & SQL_PARSE_ANSI) && list->minMaxSumAvgFlag &&
            sqlParser.queryNestingLevel == 1) {
            std::unique_ptr<SQLVTSCSearchCond> implicit(ImplicitHaving());
            if (havingGuard != nullptr) {
                // A written condition is kept as the second operand: HAVING MAX(x) > 5 becomes
                // COUNT(*) > 0 AND MAX(x) > 5.
                auto *both = new SQLVTSCAnd(implicit.get(), havingGuard.get());
                implicit.release();
                havingGuard.release();
                havingGuard.reset(both);
            } else {
                havingGuard = std::move(implicit);
            }
        }
        // Without GROUP BY, a plain select gets -1 and no group node. A set function gives 1 in
        // the outermost query and 0 in a subquery. Any HAVING condition, written or implicit,
        // gives 1 at every level, even without a set function.
        if (havingGuard == nullptr && (sqlParser.queryNestingLevel != 1 || !list->setFunctionFlag))
            grouped = list->setFunctionFlag ? 0 : -1;
        else
            grouped = 1;
    }
    if (grouped >= 0) {
        // The GROUP BY list is null when grouping comes only from set functions or HAVING.
        auto *group = new SQLVTGroup(node.get(), groupGuard.get(), grouped);
        node.release();
        groupGuard.release();
        node.reset(group);
        // A grouped row stands for many table rows, so no table may be marked for update; the
        // first marked one is reported by name and line.
        for (fromList->FirstTable(); fromList->CurrentTable() != nullptr; fromList->NextTable()) {
            SQLPTTable *t = fromList->CurrentTable();
            if (t->IsForUpdate())
                throw SQLExSyntaxError("42I57",
                                       String("Table '") + t->GetCorrelationName() +
                                           "' selected for update in grouped query",
                                       t->GetLineNumber());
        }
        if (havingGuard != nullptr) {
            // These extractions only detect predicates that HAVING does not allow. The arrays are
            // local, so whatever they collect has to be deleted by `clear` on the way out.
            SQLVTSCCompnrSpecArray scratchSpecs(10);
            SQLVTSCRefersArray scratchRefers(10);
            auto clear = [&] {
                for (int i = 0; i < scratchSpecs.Count(); ++i) delete scratchSpecs[i];
                for (int i = 0; i < scratchRefers.Count(); ++i) delete scratchRefers[i];
            };
            try {
                SQLVTSCSearchCond *rest = havingGuard->ExtractCompnrSpecs(&scratchSpecs);
                havingGuard.release();
                havingGuard.reset(rest);
                // The exception copies the line before the handler deletes the predicate it came
                // from.
                if (scratchSpecs.Count() > 0)
                    throw SQLExSyntaxError("42I32", "Compnr specification in HAVING clause",
                                           scratchSpecs[0]->lineNumber);
                if (havingGuard != nullptr) {
                    rest = havingGuard->ExtractRefers(&scratchRefers);
                    havingGuard.release();
                    havingGuard.reset(rest);
                }
                if (scratchRefers.Count() > 0)
                    throw SQLExSyntaxError("42I33", "REFERS TO predicate in HAVING clause",
                                           scratchRefers[0]->lineNumber);
            } catch (...) {
                // Needed only on failure: on the normal path both arrays are empty, since one
                // entry in either raises an error.
                clear();
                throw;
            }
            if (havingGuard != nullptr) {
                // This filter lies above the group node and tests groups, unlike the WHERE filter
                // below it, which tests rows.
                auto *filter = new SQLVTFilter(node.get(), havingGuard.get());
                node.release();
                havingGuard.release();
                node.reset(filter);
            }
        }
    }

    // Made last, because the flags of the select list were still needed to decide the grouping.
    // `distinct` is passed on to the project.
    auto *project = new SQLVTProject(node.get(), list.get(), distinct);
    node.release();
    list.release();
    node.reset(project);
    project->lineNumber = sqlGrammar.savedLine;
    // The project is the top node here, so it receives the hints record of this SELECT.
    if (hintGuard != nullptr) ApplyHints(project, hintGuard.release());
    return node.release();
}
