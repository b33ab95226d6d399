// Deep copies of the logical search conditions: the connectives and the predicates over value
// expressions and rows. A copy owns copies of every operand (each part's own Clone) and keeps the
// line number and the predicate's settings; parameters are shared, never copied. A searched
// CASE copies its WHEN conditions through these (VTSC/SQLVTSCCase.cpp).
#include <memory>
#include <type_traits>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCRange.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

namespace {

// The copy of a part (null for none). A part whose kind has no copy fails the whole copy, so
// that no copy ever lacks a part its original has.
template <class Part>
auto CopyOf(Part *part) {
    using Copy = std::remove_pointer_t<decltype(part->Clone())>;
    std::unique_ptr<Copy> copy(part != nullptr ? part->Clone() : nullptr);
    if (part != nullptr && copy == nullptr)
        throw SQLException("QP999", 302, "Copy of an expression part not supported");
    return copy;
}

// The copy made from `parts` by `make` (which takes the raw parts), with `line`. The parts are
// the copy's from then on; when `make` cannot allocate, they are deleted here.
template <class Made, class Make, class... Parts>
Made *Assemble(int line, Make make, std::unique_ptr<Parts> &...parts) {
    Made *copy = make(parts.get()...);
    (parts.release(), ...);
    copy->lineNumber = line;
    return copy;
}

// The operands of an AND or OR copied into a new list, owned by the caller.
struct ListDeleter {
    void operator()(pSQLVTSCSearchCondList *list) const { SQLVTSCSearchCond::DeleteList(list); }
};
std::unique_ptr<pSQLVTSCSearchCondList, ListDeleter> CopyOperands(pSQLVTSCSearchCondList *from) {
    std::unique_ptr<pSQLVTSCSearchCondList, ListDeleter> list(new pSQLVTSCSearchCondList());
    for (int more = from->First(); more; more = from->Next()) {
        std::unique_ptr<SQLVTSCSearchCond> copy(CopyOf(*from->Current()));
        list->Append(copy.get());
        copy.release();
    }
    return list;
}

}  // namespace

SQLVTSCSearchCond *SQLVTSCSearchCond::Clone() {
    throw SQLException("QP999", 302, "Copy of this search condition not supported");
}

SQLVTSCSearchCond *SQLVTSCAnd::Clone() {
    auto operands = CopyOperands(operands_);
    SQLVTSCSearchCond *copy = SQLVTSCAnd::Create(operands.release());
    copy->lineNumber = lineNumber;
    return copy;
}

SQLVTSCSearchCond *SQLVTSCOr::Clone() {
    auto operands = CopyOperands(operands_);
    SQLVTSCSearchCond *copy = SQLVTSCOr::Create(operands.release());
    copy->lineNumber = lineNumber;
    return copy;
}

SQLVTSCSearchCond *SQLVTSCNot::Clone() {
    auto operand = CopyOf(operand_);
    return Assemble<SQLVTSCNot>(
        lineNumber, [](SQLVTSCSearchCond *o) { return new SQLVTSCNot(o); }, operand);
}

SQLVTSCSearchCond *SQLVTSCComparison::Clone() {
    auto left = CopyOf(left_);
    auto right = CopyOf(right_);
    const int oper = oper_;
    return Assemble<SQLVTSCComparison>(
        lineNumber,
        [oper](SQLVTSCRowValueConstr *l, SQLVTSCRowValueConstr *r) {
            return new SQLVTSCComparison(l, oper, r);
        },
        left, right);
}

SQLVTSCSearchCond *SQLVTSCIsNull::Clone() {
    auto operand = CopyOf(operand_);
    return Assemble<SQLVTSCIsNull>(
        lineNumber, [](SQLVTSCValueExpr *o) { return new SQLVTSCIsNull(o); }, operand);
}

SQLVTSCSearchCond *SQLVTSCLike::Clone() {
    auto string = CopyOf(string_);
    auto pattern = CopyOf(pattern_);
    auto escape = CopyOf(escape_);
    const int mode = mode_;
    return Assemble<SQLVTSCLike>(
        lineNumber,
        [mode](SQLVTSCValueExpr *s, SQLVTSCValueExpr *p, SQLVTSCValueExpr *e) {
            return new SQLVTSCLike(s, p, e, mode);
        },
        string, pattern, escape);
}

SQLVTSCSearchCond *SQLVTSCInSet::Clone() {
    auto operand = CopyOf(operand_);
    auto set = CopyOf(set_);
    return Assemble<SQLVTSCInSet>(
        lineNumber,
        [](SQLVTSCValueExpr *o, SQLVTSCRowValueConstr *s) { return new SQLVTSCInSet(o, s); },
        operand, set);
}

SQLVTSCSearchCond *SQLVTSCRange::Clone() {
    auto operand = CopyOf(operand_);
    auto lower = CopyOf(lower_);
    auto upper = CopyOf(upper_);
    const int inRange = IsInRange();
    return Assemble<SQLVTSCRange>(
        lineNumber,
        [inRange](SQLVTSCRowValueConstr *o, SQLVTSCRowValueConstr *l,
                  SQLVTSCRowValueConstr *u) -> SQLVTSCRange * {
            if (inRange) return new SQLVTSCInRange(o, l, u);
            return new SQLVTSCBetween(o, l, u);
        },
        operand, lower, upper);
}
