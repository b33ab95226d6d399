#include "db/lib/sql/Statement/SQLPTJoin.h"

#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTCompnrJoin.h"
#include "db/lib/sql/VTNode/SQLVTJoin.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

// The pairs of the company-number join being analysed: its parameters with the left columns that
// feed them. `created` are the parameters the analysis made (a pair may reuse the parameter of a
// company-number join inside the left side); the first `handed` of them belong to the parse info,
// the others are deleted with the record.
struct SQLPTJoinPairs {
    List<SQLParameter *> parameters;
    List<int> columnIds;
    List<SQLParameter *> created;
    int handed = 0;
    SQLPTJoinPairs() {}
    SQLPTJoinPairs(const SQLPTJoinPairs &) = delete;
    SQLPTJoinPairs &operator=(const SQLPTJoinPairs &) = delete;
    ~SQLPTJoinPairs() {
        int at = 0;
        for (int more = created.First(); more; more = created.Next())
            if (at++ >= handed) delete *created.Current();
    }
};

namespace {

// Passed to an item that is a join lying in the right item of a join of this query (see
// SQLVTScopeLevel::nestedInRightItem); no other item sees it.
constexpr int kRightItem = 0x10000;
constexpr int kNullExtended = 0x40;
constexpr int kNullExtendedUtc = 0x80;

const char *CompnrName(int ansi) {
    return ansi ? "company_nr" : "_compnr";
}

// The extracted company-number predicates of an ON condition; deletes them.
struct SpecArray : SQLVTSCCompnrSpecArray {
    SpecArray() : SQLVTSCCompnrSpecArray(10) {}
    ~SpecArray() {
        for (int i = 0; i < Count(); ++i) delete (*this)[i];
    }
};

// The same question for the outer-join reduction, which only asks whether a restriction reaches
// the side: an ambiguity there is reported where the restriction is applied.
int SideHasCompnr(const char *qualifier, SQLVTScopeLevel *level, int ansi) {
    try {
        return SQLVTScope::FindCompnrSetInLevel(qualifier, level, ansi) != nullptr;
    } catch (const SQLExSyntaxError &) {
        return 0;
    }
}

// A new join parameter, fed per left row by the left column `columnId`, that gives `set` (a
// right table's) its company: appended to the pairs, which own it until the parse info takes it.
void FeedFromColumn(SQLPTJoinPairs *pairs, SQLVTSCCompnrSet *set, int columnId) {
    auto parameter = std::make_unique<SQLParameter>(ZSQL_INTEGER);
    pairs->created.Append(parameter.get());
    SQLParameter *taken = parameter.release();
    pairs->parameters.Append(taken);
    pairs->columnIds.Append(columnId);
    set->AddVariable(taken);
}

[[noreturn]] void ThrowJoinError(const String &text, int line) {
    throw SQLExSyntaxError("42I89", text, line);
}

// A company-number join of the column `varying`, whose company varies per row, with the column
// `other` that no join parameter can feed: "42I89" at `line`.
[[noreturn]] void VariesPerRow(const char *name, const String &varying, const String &other,
                               int line) {
    ThrowJoinError(String("Unsupported multi ") + name + " join; the company of '" + varying +
                       "' varies per row and cannot be joined with '" + other + "'",
                   line);
}

}  // namespace

SQLPTJoin::SQLPTJoin(SQLPTTableReference *left, SQLPTTableReference *right, int joinType,
                     SQLVTSCSearchCond *condition)
    : joinType_(joinType),
      left_(left),
      right_(right),
      onCondition_(condition),
      duplicateTable_(nullptr),
      walkSkipHidden_(0),
      walkCurrent_(nullptr),
      lineNumber_(left->GetLineNumber()) {
    duplicateTable_ = left->GetDuplicateTable();
    if (duplicateTable_ == nullptr) duplicateTable_ = right->GetDuplicateTable();
    std::unordered_set<std::string> leftNames, rightNames;
    const std::unordered_set<std::string> &l = NamesOf(left, &leftNames);
    const std::unordered_set<std::string> &r = NamesOf(right, &rightNames);
    const std::unordered_set<std::string> &smaller = l.size() < r.size() ? l : r;
    const std::unordered_set<std::string> &larger = l.size() < r.size() ? r : l;
    bool repeated = false;
    for (const std::string &name : smaller)
        if (larger.count(name) != 0) repeated = true;
    // Only a repeated name is looked for in the right item's order.
    if (duplicateTable_ == nullptr && repeated) {
        for (right->FirstTable(1); !right->AtEnd() && duplicateTable_ == nullptr;
             right->NextTable()) {
            const char *name = right->GetCorrelationName();
            if (name != nullptr && l.count(name) != 0) duplicateTable_ = right->CurrentTable();
        }
    }
    // The larger set is taken over, the other's names are added to it.
    if (&larger == &l) {
        TakeNames(left, &leftNames);
        TakeNames(right, &rightNames);
    } else {
        TakeNames(right, &rightNames);
        TakeNames(left, &leftNames);
    }
}

SQLPTJoin::~SQLPTJoin() {
    delete left_;
    delete right_;
    delete onCondition_;
}

const std::unordered_set<std::string> &SQLPTJoin::NamesOf(SQLPTTableReference *item,
                                                          std::unordered_set<std::string> *built) {
    if (auto *join = dynamic_cast<SQLPTJoin *>(item)) return join->names_;
    for (item->FirstTable(1); !item->AtEnd(); item->NextTable())
        if (const char *name = item->GetCorrelationName()) built->insert(name);
    return *built;
}

void SQLPTJoin::TakeNames(SQLPTTableReference *item, std::unordered_set<std::string> *built) {
    std::unordered_set<std::string> &names = dynamic_cast<SQLPTJoin *>(item) != nullptr
                                                 ? static_cast<SQLPTJoin *>(item)->names_
                                                 : *built;
    if (names_.empty()) {
        names_.swap(names);
    } else {
        names_.insert(names.begin(), names.end());
        names.clear();
    }
}

void SQLPTJoin::FirstTable(int skipHidden) {
    walkSkipHidden_ = skipHidden;
    walkPending_.clear();
    DescendWalk(this);
    SettleWalk();
}

void SQLPTJoin::NextTable() {
    if (walkCurrent_ == nullptr) return;
    walkCurrent_->NextTable();
    SettleWalk();
}

void SQLPTJoin::DescendWalk(SQLPTTableReference *item) {
    while (auto *join = dynamic_cast<SQLPTJoin *>(item)) {
        walkPending_.push_back(join->right_);
        item = join->left_;
    }
    walkCurrent_ = item;
    walkCurrent_->FirstTable(walkSkipHidden_);
}

void SQLPTJoin::SettleWalk() {
    while (walkCurrent_ != nullptr && walkCurrent_->AtEnd()) {
        if (walkPending_.empty()) {
            walkCurrent_ = nullptr;
            return;
        }
        SQLPTTableReference *next = walkPending_.back();
        walkPending_.pop_back();
        DescendWalk(next);
    }
}

int SQLPTJoin::AssignColumnOffset(int first) {
    return right_->AssignColumnOffset(left_->AssignColumnOffset(first));
}

void SQLPTJoin::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintOpen("PTJoin");
    trace << "JoinType: " << SQLUtil::JoinTypeName(joinType_);
    trace.EndLine();
    left_->Print();
    SQLVTPrintNewLine();
    right_->Print();
    SQLVTPrintNewLine();
    if (onCondition_ != nullptr) {
        trace << "On condition:";
        trace.EndLine();
        trace.Indent();
        onCondition_->Print();
        SQLVTPrintNewLine();
        trace.Unindent();
    }
    trace.Unindent();
}

int SQLPTJoin::LocateCompnrColumn(SQLVTSCIdentifier *column, SQLVTScopeLevel *left,
                                  SQLVTScopeLevel *right, SQLVTScope *scope, int ansi,
                                  SQLVTSCCompnrSet **set) {
    const int line = column->lineNumber;
    SQLVTSCCompnrSet *inLeft = SQLVTScope::FindCompnrSetInLevelOf(column, left, ansi);
    SQLVTSCCompnrSet *inRight = SQLVTScope::FindCompnrSetInLevelOf(column, right, ansi);
    if (inLeft != nullptr && inRight != nullptr)
        throw SQLExSyntaxError(
            "42I02", String("Ambiguous column reference '") + column->GetFullName() + "'", line);
    if (inLeft == nullptr && inRight == nullptr) {
        int depth = 0;
        SQLVTSCCompnrSet *outer = scope->FindCompnrSetOf(column, ansi, &depth);
        if (outer == nullptr)
            throw SQLExSyntaxError("42I03",
                                   String("Unknown column '") + column->GetFullName() + "'", line);
        ThrowJoinError(String("Outer ") + CompnrName(ansi) + " column reference '" +
                           column->GetFullName() + "'",
                       line);
    }
    *set = inLeft != nullptr ? inLeft : inRight;
    return inLeft != nullptr ? 0 : 1;
}

void SQLPTJoin::AnalyseCompnrSpec(SQLVTSCCompnrSpec *spec, int joinType, SQLVTScopeLevel *left,
                                  SQLVTScopeLevel *right, SQLVTScope *scope, int ansi,
                                  SQLVTNode *leftNode, SQLPTJoinPairs *pairs) {
    SQLVTSCIdentifier *column = spec->GetName();
    const int line = column->lineNumber;
    const char *name = CompnrName(ansi);
    if (joinType == kSQLJoinFull)
        ThrowJoinError(String(name) + " join predicate used in a FULL OUTER join", line);
    SQLVTSCCompnrSet *set = nullptr;
    const int side = LocateCompnrColumn(column, left, right, scope, ansi, &set);
    SQLVTSCIdentifier *other = nullptr;
    spec->GetJoinIdentifier(&other);
    if (other == nullptr) return;  // ON holds only the two join forms

    if (std::strcmp(other->GetColumnPart(), name) != 0) {
        // An ordinary column gives the company of the right side row by row.
        if (joinType != kSQLJoinInner && joinType != kSQLJoinLeft)
            ThrowJoinError(String(name) +
                               " join predicate is only supported in the ON clause of INNER and "
                               "LEFT OUTER joins",
                           line);
        SQLVTColumnInfo info;
        if (!left->GetColumnInfo(other->GetQualifier(), other->GetColumnPart(), &info))
            ThrowJoinError(String("Unsupported multi ") + name + " join; the column '" +
                               other->GetFullName() +
                               "' must identify a table from the left side of the join",
                           line);
        if (side != 1)
            ThrowJoinError(String("Unsupported multi ") + name + " join; the column '" +
                               column->GetFullName() +
                               "' must identify a table from the right side of the join",
                           line);
        if (info.isCombined || info.descriptor.GetType() != ZSQL_INTEGER ||
            info.descriptor.GetDepth() > 1)
            throw SQLExSyntaxError("42T01",
                                   String("Incompatible types for ") + name + " join; column '" +
                                       other->GetFullName() + "' should be of type INTEGER",
                                   line);
        FeedFromColumn(pairs, set, info.columnId);
        return;
    }

    SQLVTSCCompnrSet *otherSet = nullptr;
    const int otherSide = LocateCompnrColumn(other, left, right, scope, ansi, &otherSet);
    const String first(column->GetFullName());
    const String second(other->GetFullName());
    // A left table whose company varies per row: the right table reads the same company, bound
    // per left row. Fed by a company-number join inside the left side, the join binds the same
    // parameter from the same column; a derived table whose result carries the company number as
    // a column of its own feeds a new parameter from that column.
    if (side != otherSide && (joinType == kSQLJoinInner || joinType == kSQLJoinLeft)) {
        SQLVTSCCompnrSet *leftSet = side == 0 ? set : otherSet;
        SQLVTSCCompnrSet *rightSet = side == 0 ? otherSet : set;
        SQLVTSCIdentifier *leftColumn = side == 0 ? column : other;
        int number = 0, columnId = 0;
        SQLParameter *parameter = nullptr;
        if (leftSet->IsVariable() && !rightSet->IsVariable() &&
            leftSet->GetCompnr(&number, &parameter) == SQL_COMPNR_PER_ROW) {
            if (SQLVTCompnrJoin::FindFeedingColumn(leftNode, parameter, 0, &columnId)) {
                pairs->parameters.Append(parameter);
                pairs->columnIds.Append(columnId);
                rightSet->AddVariable(parameter);
                return;
            }
            SQLVTColumnInfo info;
            if (left->GetColumnInfo(leftColumn->GetQualifier(), leftColumn->GetColumnPart(),
                                    &info) &&
                !info.isTableColumn && !info.isCombined &&
                info.descriptor.GetType() == ZSQL_INTEGER && info.descriptor.GetDepth() <= 1) {
                FeedFromColumn(pairs, rightSet, info.columnId);
                return;
            }
        }
    }
    if (set->IsVariable()) {
        if (side == otherSide)
            ThrowJoinError(String("Unsupported multi ") + name + " join; the columns '" + first +
                               "' and '" + second +
                               "' must identify tables from different sides of the join",
                           line);
        VariesPerRow(name, first, second, line);
    }
    auto linkBoth = [&] {
        if (otherSet->IsVariable()) VariesPerRow(name, second, first, line);
        set->AddSetRef(otherSet);
        otherSet->AddSetRef(set);
    };
    if (joinType == kSQLJoinInner) {
        linkBoth();
        return;
    }
    // The outer join's inner branch: the right one of a LEFT join, the left one of a RIGHT join.
    const int inner = joinType == kSQLJoinLeft ? 1 : 0;
    if (side == inner && otherSide == inner) {
        linkBoth();
    } else if (side != inner && otherSide != inner) {
        ThrowJoinError(String(name) + " join predicate on columns '" + first + "' and '" + second +
                           "' does not restrict the company set of the " +
                           (inner == 1 ? "right branch of the LEFT OUTER JOIN"
                                       : "left branch of the RIGHT OUTER JOIN"),
                       line);
    } else {
        SQLVTSCCompnrSet *innerSet = side == inner ? set : otherSet;
        SQLVTSCCompnrSet *outerSet = side == inner ? otherSet : set;
        // No join parameter would feed the inner branch's company row by row.
        if (outerSet->IsVariable())
            ThrowJoinError(String("Unsupported multi ") + name + " join; the company of the " +
                               (inner == 1 ? "right branch of the LEFT OUTER JOIN"
                                           : "left branch of the RIGHT OUTER JOIN") +
                               " cannot be taken from '" + (side == inner ? second : first) +
                               "', whose company varies per row",
                           line);
        innerSet->AddSetRef(outerSet);
    }
}

SQLVTNode *SQLPTJoin::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          List<const char *> *tableNames,
                                          SQLWhereUsedFunc whereUsed) {
    const int ansi = (flags & kSQLVTMapAnsi) != 0;
    SpecArray specs;
    if (onCondition_ != nullptr) onCondition_ = onCondition_->ExtractCompnrSpecs(&specs);

    const int type = joinType_;
    const int leftOuter = type == kSQLJoinRight || type == kSQLJoinFull;  // left side null-extended
    const int rightOuter = type == kSQLJoinLeft || type == kSQLJoinFull;
    int leftFlags = flags;
    int rightFlags = flags;
    List<const char *> local;
    List<const char *> *leftNames = nullptr;
    List<const char *> *rightNames = nullptr;
    if (ansi) {
        if (tableNames != nullptr) local = *tableNames;
        for (int i = 0; i < specs.Count(); ++i) {
            local.Append(specs[i]->GetName()->GetQualifier());
            SQLVTSCIdentifier *other = nullptr;
            if (specs[i]->GetJoinIdentifier(&other) &&
                std::strcmp(other->GetColumnPart(), CompnrName(1)) == 0)
                local.Append(other->GetQualifier());
        }
        // The ON condition's restrictions reach only the sides an outer join does not extend.
        leftNames = (type == kSQLJoinInner || type == kSQLJoinRight) ? &local : tableNames;
        rightNames = (type == kSQLJoinInner || type == kSQLJoinLeft) ? &local : tableNames;
        if (leftOuter) leftFlags |= kNullExtended;
        if (rightOuter) rightFlags |= kNullExtended;
    }
    if (flags & kSQLVTMapRcdUtcConstant) {
        if (leftOuter) leftFlags |= kNullExtendedUtc;
        if (rightOuter) rightFlags |= kNullExtendedUtc;
    }
    // The joins of the right item run with the left item's row between them and the enclosing
    // queries; the joins of the left item inherit what this join is.
    const int nested = flags & kRightItem;
    flags &= ~kRightItem;
    leftFlags &= ~kRightItem;
    rightFlags &= ~kRightItem;
    if (nested && dynamic_cast<SQLPTJoin *>(left_) != nullptr) leftFlags |= kRightItem;
    if (dynamic_cast<SQLPTJoin *>(right_) != nullptr) rightFlags |= kRightItem;

    std::unique_ptr<SQLVTNode> leftNode(
        left_->MapColumnNamesToIds(scope, parseInfo, leftFlags, leftNames, whereUsed));
    std::unique_ptr<SQLVTScopeLevel> leftLevel(scope->Pop());
    std::unique_ptr<SQLVTNode> rightNode(
        right_->MapColumnNamesToIds(scope, parseInfo, rightFlags, rightNames, whereUsed));
    std::unique_ptr<SQLVTScopeLevel> rightLevel(scope->Pop());

    // Ansi mode: a restriction of the enclosing query on the null-extended side of an outer join
    // leaves no null-extended rows.
    int joinType = joinType_;
    if (ansi && tableNames != nullptr) {
        for (int more = tableNames->First(); more; more = tableNames->Next()) {
            const char *name = *tableNames->Current();
            if (SideHasCompnr(name, leftLevel.get(), ansi)) {
                if (joinType == kSQLJoinRight) joinType = kSQLJoinInner;
                if (joinType == kSQLJoinFull) joinType = kSQLJoinLeft;
            }
            if (SideHasCompnr(name, rightLevel.get(), ansi)) {
                if (joinType == kSQLJoinLeft) joinType = kSQLJoinInner;
                if (joinType == kSQLJoinFull) joinType = kSQLJoinRight;
            }
        }
    }
    SQLPTJoinPairs made;
    for (int i = 0; i < specs.Count(); ++i)
        AnalyseCompnrSpec(specs[i], joinType, leftLevel.get(), rightLevel.get(), scope, ansi,
                          leftNode.get(), &made);

    auto *pair = new SQLVTPairScopeLevel(leftLevel.get(), rightLevel.get());
    leftLevel.release();
    rightLevel.release();
    pair->nestedInRightItem = nested != 0;
    scope->Push(pair);
    try {
        if (onCondition_ != nullptr)
            onCondition_->MapColumnNamesToIds(scope, parseInfo, flags & ~kSQLVTMapWholeMLValue,
                                              whereUsed);
        // The parse info owns the join parameters from here on (AddJoinParameter frees the one it
        // cannot take).
        for (int more = made.created.First(); more; more = made.created.Next()) {
            ++made.handed;
            parseInfo->AddJoinParameter(*made.created.Current());
        }
        SQLVTJoin *join;
        if (made.parameters.Count() > 0) {
            join = new SQLVTCompnrJoin(joinType, leftNode.get(), rightNode.get(), onCondition_,
                                       &made.columnIds, &made.parameters,
                                       parseInfo->GetDataLanguageParameter());
        } else {
            join = new SQLVTJoin(joinType, leftNode.get(), rightNode.get(), onCondition_);
        }
        leftNode.release();
        rightNode.release();
        onCondition_ = nullptr;
        return join;
    } catch (...) {
        delete scope->Pop();
        throw;
    }
}
