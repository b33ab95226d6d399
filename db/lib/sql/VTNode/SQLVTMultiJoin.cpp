#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTCompnrJoin.h"
#include "db/lib/sql/VTNode/SQLVTJoin.h"
#include "db/lib/sql/VTNode/SQLVTJoinOrderScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"

namespace {

constexpr int kWhereUsedTable = 2;
constexpr int kWhereUsedColumn = 3;

bool SameName(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// 1 when a visible table of `item` has the correlation name `name`. Walks `item`.
int ItemHasName(SQLPTTableReference *item, const char *name) {
    for (item->FirstTable(1); !item->AtEnd(); item->NextTable())
        if (SameName(item->GetCorrelationName(), name)) return 1;
    return 0;
}

}  // namespace

SQLVTMultiJoin::SQLVTMultiJoin()
    : items_(10),
      columnCount_(0),
      refers_(nullptr),
      compnrSpecs_(nullptr),
      forUpdate_(0),
      firstDuplicate_(nullptr),
      walkItem_(0),
      walkSkipHidden_(0) {}

SQLVTMultiJoin::~SQLVTMultiJoin() {
    for (int i = 0; i < items_.Count(); ++i) delete items_[i];
    if (refers_ != nullptr) {
        for (int i = 0; i < refers_->Count(); ++i) delete (*refers_)[i];
        delete refers_;
    }
    if (compnrSpecs_ != nullptr) {
        for (int i = 0; i < compnrSpecs_->Count(); ++i) delete (*compnrSpecs_)[i];
        delete compnrSpecs_;
    }
}

SQLVTNode *SQLVTMultiJoin::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTMultiJoin::BuildRetryFilter() called");
    return nullptr;
}

// ---- the table walk ----

void SQLVTMultiJoin::StartWalk(int skipHidden) {
    walkSkipHidden_ = skipHidden;
    SettleWalk(0);
}

void SQLVTMultiJoin::SettleWalk(int index) {
    for (walkItem_ = index; walkItem_ < items_.Count(); ++walkItem_) {
        items_[walkItem_]->FirstTable(walkSkipHidden_);
        if (!items_[walkItem_]->AtEnd()) return;
    }
}

void SQLVTMultiJoin::NextTable() {
    if (walkItem_ >= items_.Count()) return;
    items_[walkItem_]->NextTable();
    if (items_[walkItem_]->AtEnd()) SettleWalk(walkItem_ + 1);
}

SQLPTTable *SQLVTMultiJoin::CurrentTable() {
    return walkItem_ < items_.Count() ? items_[walkItem_]->CurrentTable() : nullptr;
}

int SQLVTMultiJoin::HasTable(const char *name) {
    return name != nullptr && visibleTables_.find(name) != visibleTables_.end();
}

void SQLVTMultiJoin::ForgetVisibleTables(SQLPTTableReference *item, int count) {
    // The walk of a prefix the item has walked before allocates nothing.
    for (item->FirstTable(1); !item->AtEnd() && count > 0; item->NextTable(), --count) {
        const char *name = item->GetCorrelationName();
        if (name == nullptr) continue;
        const auto same = visibleTables_.equal_range(name);
        for (auto entry = same.first; entry != same.second; ++entry) {
            if (entry->second != item->CurrentTable()) continue;
            visibleTables_.erase(entry);
            break;
        }
    }
}

SQLPTTable *SQLVTMultiJoin::FindDuplicateTableRef(SQLPTTableReference *left,
                                                  SQLPTTableReference *right) {
    for (right->FirstTable(1); !right->AtEnd(); right->NextTable())
        if (ItemHasName(left, right->GetCorrelationName())) return right->CurrentTable();
    return nullptr;
}

int SQLVTMultiJoin::IsForUpdate() {
    if (forUpdate_) return 1;
    for (FirstTable(); CurrentTable() != nullptr; NextTable())
        if (CurrentTable()->IsForUpdate()) return 1;
    return 0;
}

void SQLVTMultiJoin::SetForUpdate() {
    for (FirstVisibleTable(); CurrentTable() != nullptr; NextTable())
        if (CurrentTable()->IsBaseTable()) CurrentTable()->SetForUpdate(1);
    forUpdate_ = 1;
}

int SQLVTMultiJoin::AddTableReference(SQLPTTableReference *item, int dropRepeated) {
    std::unique_ptr<SQLPTTableReference> guard(item);
    SQLPTTable *found = nullptr;
    if (firstDuplicate_ == nullptr) {
        // A name repeated inside the item (a join), else one of the item repeating the list.
        SQLPTTableReference *inner = item->GetDuplicateTable();
        if (inner != nullptr) found = inner->AsTable();
        for (item->FirstTable(1); !item->AtEnd() && found == nullptr; item->NextTable())
            if (HasTable(item->GetCorrelationName())) found = item->CurrentTable();
        firstDuplicate_ = found;
    }
    // Only an item that is one base table is dropped: a join whose first table repeats one of
    // the list keeps its other tables and is reported like any other repetition.
    if (found != nullptr && dropRepeated && found == item && item->IsBaseTable()) {
        // Only the visible tables of the same correlation name (found has one: HasTable found
        // it) can be the same table.
        const auto same = visibleTables_.equal_range(found->GetCorrelationName());
        for (auto entry = same.first; entry != same.second; ++entry) {
            SQLPTTable *t = entry->second;
            if (t->IsBaseTable() && SameName(t->GetTableName(), found->GetTableName())) {
                firstDuplicate_ = nullptr;
                return -1;  // the guard deletes the repeated item
            }
        }
    }
    if (forUpdate_)
        for (item->FirstTable(0); !item->AtEnd(); item->NextTable())
            item->CurrentTable()->SetForUpdate(1);
    const int next = item->AssignColumnOffset(columnCount_);
    // The item's visible tables go under their names; a failure takes back those recorded.
    int remembered = 0;
    try {
        for (item->FirstTable(1); !item->AtEnd(); item->NextTable(), ++remembered) {
            const char *name = item->GetCorrelationName();
            if (name != nullptr) visibleTables_.emplace(name, item->CurrentTable());
        }
        items_.Append(item);
    } catch (...) {
        ForgetVisibleTables(item, remembered);
        if (firstDuplicate_ == found) firstDuplicate_ = nullptr;
        throw;
    }
    guard.release();
    columnCount_ = next;
    return items_.Count() - 1;
}

// ---- name resolution ----

SQLVTNode *SQLVTMultiJoin::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                               int flags, List<const char *> *tableNames,
                                               SQLWhereUsedFunc whereUsed) {
    const int ansi = (flags & kSQLVTMapAnsi) != 0;
    if (items_.Count() == 0) throw SQLExUnsupported("a FROM clause without tables");
    if (refers_ != nullptr && refers_->Count() > 0) {
        std::unique_ptr<SQLVTNode> tree(ResolveRefers(scope, parseInfo, flags, whereUsed));
        try {
            if (compnrSpecs_ != nullptr) ApplyCompnrSpecs(scope, ansi);
            if (whereUsed != nullptr) {
                ReportWhereUsed(whereUsed);
                ReportRefersUsed(whereUsed);
            }
        } catch (...) {
            delete scope->Pop();
            throw;  // the tree owns the tables: it is deleted, the items own nothing
        }
        delete this;
        return tree.release();
    }

    // In the ansi mode the items see the qualifiers of every company-number restriction.
    List<const char *> names;
    List<const char *> *itemNames = nullptr;
    if (ansi) {
        if (tableNames != nullptr) names = *tableNames;
        for (int i = 0; compnrSpecs_ != nullptr && i < compnrSpecs_->Count(); ++i) {
            SQLVTSCCompnrSpec *spec = (*compnrSpecs_)[i];
            names.Append(spec->GetName()->GetQualifier());
            SQLVTSCIdentifier *other = nullptr;
            if (spec->GetJoinIdentifier(&other)) names.Append(other->GetQualifier());
        }
        itemNames = &names;
    }

    // The items in FROM order, their levels paired up in that order; each is joined to the tree
    // of those before it once the restrictions have linked the tables' company sets.
    std::vector<std::unique_ptr<SQLVTNode>> nodes;
    std::vector<SQLVTScopeLevel *> itemLevels;  // owned by `level`
    // Room first: a node or level once made is never lost to a failing allocation.
    nodes.reserve(static_cast<size_t>(items_.Count()));
    itemLevels.reserve(static_cast<size_t>(items_.Count()));
    std::unique_ptr<SQLVTScopeLevel> level;
    for (int i = 0; i < items_.Count(); ++i) {
        SQLPTTableReference *item = items_[i];
        nodes.emplace_back(
            item->MapColumnNamesToIds(scope, parseInfo, flags, itemNames, whereUsed));
        std::unique_ptr<SQLVTScopeLevel> itemLevel(scope->Pop());
        itemLevels.push_back(itemLevel.get());
        if (i == 0) {
            level = std::move(itemLevel);
            continue;
        }
        auto *pair = new SQLVTPairScopeLevel(level.get(), itemLevel.get());
        level.release();
        itemLevel.release();
        level.reset(pair);
    }
    int offset = 0;
    for (int i = 0; i < items_.Count(); ++i) offset = items_[i]->AssignColumnOffset(offset);
    scope->Push(level.release());

    std::unique_ptr<SQLVTNode> tree;
    try {
        if (compnrSpecs_ != nullptr) ApplyCompnrSpecs(scope, ansi);
        if (whereUsed != nullptr) ReportWhereUsed(whereUsed);
        tree.reset(JoinItems(&nodes, itemLevels, scope, parseInfo, ansi));
    } catch (...) {
        delete scope->Pop();
        if (items_.Count() == 1 && items_[0]->IsTable()) {
            // The item owns its node again; the caller still owns this node.
            nodes[0].release();
            items_[0]->AsTable()->RestoreNode();
        }
        throw;
    }
    delete this;
    return tree.release();
}

namespace {

// Where a company-number join inside one FROM item binds a parameter: the item's index and the
// column of the item's node whose value it binds.
struct Feed {
    int item;
    int32_t column;
};
typedef std::unordered_map<const SQLParameter *, Feed> Feeds;

// Adds every parameter that a company-number join inside `node` binds, reached through joins
// alone (a projection or a table ends the walk), with the column of `node` it binds from. The
// joins are visited top first, then the left side, then the right side; a parameter already
// known keeps its first feed. Time linear in the joins walked.
void CollectFeeds(SQLVTNode *node, int item, Feeds *feeds) {
    SQLVTCompnrJoin::VisitFeeds(node, [&](const SQLParameter *parameter, int column) {
        feeds->emplace(parameter, Feed{item, column});
        return false;
    });
}

// The parameter by which the company of the walk's current table of `item` varies per row, or
// null. A base table's own set answers; another table's set is looked up in `itemLevel` (a name
// the item holds twice answers null: its restriction is reported where it is applied).
SQLParameter *VaryingParameter(SQLPTTableReference *item, SQLVTScopeLevel *itemLevel, int ansi) {
    SQLVTTable *table = item->CurrentTable()->GetTable();
    SQLVTSCCompnrSet *set = nullptr;
    if (table != nullptr) {
        set = &table->GetCompnrSet();
    } else {
        try {
            set = SQLVTScope::FindCompnrSetInLevel(item->GetCorrelationName(), itemLevel, ansi);
        } catch (const SQLExSyntaxError &) {
            return nullptr;
        }
    }
    int number = 0;
    SQLParameter *parameter = nullptr;
    if (set == nullptr || !set->IsVariable() ||
        set->GetCompnr(&number, &parameter) != SQL_COMPNR_PER_ROW)
        return nullptr;
    return parameter;
}

// The order in which the items are joined: FROM order, except that an item whose tables need a
// parameter that a company-number join of another item feeds waits until that item is joined,
// and then follows it. Items that wait on each other end the order, in FROM order (nothing
// feeds them; building their row sources refuses them). Time linear in the items and the needs.
std::vector<int> JoinOrder(const std::vector<std::vector<SQLParameter *>> &needs,
                           const Feeds &feeds) {
    const int n = static_cast<int>(needs.size());
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    std::vector<char> joined(static_cast<size_t>(n), 0);
    // Per item, how many of its needs are met for good (their feeder is joined, or is none).
    std::vector<size_t> met(static_cast<size_t>(n), 0);
    // Per item, the items that wait until it is joined.
    std::vector<std::vector<int>> waiting(static_cast<size_t>(n));
    // The first item not joined yet that feeds a need of `item`, or -1.
    auto feeder = [&](int item) {
        const std::vector<SQLParameter *> &own = needs[static_cast<size_t>(item)];
        for (size_t &k = met[static_cast<size_t>(item)]; k < own.size(); ++k) {
            const auto found = feeds.find(own[k]);
            if (found != feeds.end() && found->second.item != item &&
                !joined[static_cast<size_t>(found->second.item)])
                return found->second.item;
        }
        return -1;
    };
    std::vector<int> ready;
    for (int i = 0; i < n; ++i) {
        ready.assign(1, i);
        for (size_t next = 0; next < ready.size(); ++next) {
            const int item = ready[next];
            const int first = feeder(item);
            if (first >= 0) {
                waiting[static_cast<size_t>(first)].push_back(item);
                continue;
            }
            joined[static_cast<size_t>(item)] = 1;
            order.push_back(item);
            std::vector<int> &after = waiting[static_cast<size_t>(item)];
            ready.insert(ready.end(), after.begin(), after.end());
            std::vector<int>().swap(after);
        }
    }
    for (int i = 0; i < n; ++i)
        if (!joined[static_cast<size_t>(i)]) order.push_back(i);
    return order;
}

}  // namespace

SQLVTNode *SQLVTMultiJoin::JoinItems(std::vector<std::unique_ptr<SQLVTNode>> *nodes,
                                     const std::vector<SQLVTScopeLevel *> &itemLevels,
                                     SQLVTScope *scope, SQLParseInfo *parseInfo, int ansi) {
    const int n = static_cast<int>(nodes->size());
    // Per item, the parameters its tables' companies vary by, each once, in table order.
    std::vector<std::vector<SQLParameter *>> needs(static_cast<size_t>(n));
    std::unordered_map<const SQLParameter *, int> neededBy;  // the last item that needs each
    int varying = 0;
    for (int i = 0; i < n; ++i) {
        SQLPTTableReference *item = items_[i];
        std::vector<SQLParameter *> &own = needs[static_cast<size_t>(i)];
        for (item->FirstTable(0); !item->AtEnd(); item->NextTable()) {
            SQLParameter *parameter =
                VaryingParameter(item, itemLevels[static_cast<size_t>(i)], ansi);
            if (parameter == nullptr) continue;
            const auto [at, added] = neededBy.emplace(parameter, i);
            if (!added && at->second == i) continue;
            at->second = i;
            own.push_back(parameter);
        }
        varying += !own.empty();
    }
    Feeds feeds;
    std::vector<int> order;
    if (varying > 0) {
        for (int i = 0; i < n; ++i) CollectFeeds((*nodes)[static_cast<size_t>(i)].get(), i, &feeds);
        order = JoinOrder(needs, feeds);
    } else {
        order.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    }

    // Each item's first column in FROM order and in the tree.
    std::vector<int32_t> fromFirst(static_cast<size_t>(n)), treeFirst(static_cast<size_t>(n));
    int32_t running = 0;
    for (int i = 0; i < n; ++i) {
        fromFirst[static_cast<size_t>(i)] = running;
        running += (*nodes)[static_cast<size_t>(i)]->GetNumCols();
    }
    running = 0;
    int reordered = 0;
    for (int k = 0; k < n; ++k) {
        const size_t item = static_cast<size_t>(order[static_cast<size_t>(k)]);
        treeFirst[item] = running;
        running += (*nodes)[item]->GetNumCols();
        reordered |= order[static_cast<size_t>(k)] != k;
    }
    if (reordered) {
        // The FROM clause's level goes on answering names in FROM order, with the tree's ids;
        // the tables take their places in the tree.
        SQLVTScopeLevel *fromOrder = scope->GetLevel(0);
        auto *level = new SQLVTJoinOrderScopeLevel(fromOrder, fromFirst, treeFirst);
        scope->Pop();  // `level` owns it now
        scope->Push(level);
        int offset = 0;
        for (int k = 0; k < n; ++k)
            offset = items_[order[static_cast<size_t>(k)]]->AssignColumnOffset(offset);
    }

    std::vector<char> joined(static_cast<size_t>(n), 0);
    const size_t firstItem = static_cast<size_t>(order[0]);
    std::unique_ptr<SQLVTNode> tree(std::move((*nodes)[firstItem]));
    joined[firstItem] = 1;
    for (int k = 1; k < n; ++k) {
        const size_t i = static_cast<size_t>(order[static_cast<size_t>(k)]);
        std::unique_ptr<SQLVTNode> &node = (*nodes)[i];
        // The parameters of the item's tables that an item joined before feeds, each with the
        // tree's column it is fed from.
        List<int> columnIds;
        List<SQLParameter *> parameters;
        for (SQLParameter *parameter : needs[i]) {
            const auto found = feeds.find(parameter);
            if (found == feeds.end() || !joined[static_cast<size_t>(found->second.item)]) continue;
            columnIds.Append(treeFirst[static_cast<size_t>(found->second.item)] +
                             found->second.column);
            parameters.Append(parameter);
        }
        SQLVTJoin *join;
        if (parameters.Count() > 0)
            join = new SQLVTCompnrJoin(
                kSQLJoinInner, tree.get(), node.get(), nullptr, &columnIds, &parameters,
                parseInfo != nullptr ? parseInfo->GetDataLanguageParameter() : nullptr);
        else
            join = new SQLVTJoin(kSQLJoinInner, tree.get(), node.get(), nullptr);
        tree.release();
        node.release();
        tree.reset(join);
        joined[i] = 1;
    }
    return tree.release();
}

void SQLVTMultiJoin::ApplyCompnrSpecs(SQLVTScope *scope, int ansi) {
    for (int i = 0; i < compnrSpecs_->Count(); ++i) {
        SQLVTSCCompnrSpec *spec = (*compnrSpecs_)[i];
        SQLVTSCIdentifier *name = spec->GetName();
        int depth = 0;
        SQLVTSCCompnrSet *set = scope->FindCompnrSetOf(name, ansi, &depth);
        if (set == nullptr)
            throw SQLExSyntaxError("42I03", String("Unknown column '") + name->GetFullName() + "'",
                                   name->lineNumber);
        int32_t number = 0;
        SQLParameter *parameter = nullptr;
        SQLVTSCIdentifier *other = nullptr;
        const int byNumber = spec->GetCompnr(&number);
        const int byParameter = !byNumber && spec->GetParameter(&parameter);
        if (byNumber || byParameter) {
            if (depth != 0)
                throw SQLExSyntaxError("42I89",
                                       String("Compnr restriction on outer column reference '") +
                                           name->GetFullName() + "'",
                                       name->lineNumber);
            if (byNumber)
                set->AddInteger(number);
            else
                set->AddParameter(parameter);
        } else if (spec->GetJoinIdentifier(&other)) {
            int otherDepth = 0;
            SQLVTSCCompnrSet *otherSet = scope->FindCompnrSetOf(other, ansi, &otherDepth);
            if (otherSet == nullptr)
                throw SQLExSyntaxError("42I03",
                                       String("Unknown column '") + other->GetFullName() + "'",
                                       other->lineNumber);
            if (depth != 0 && otherDepth != 0)
                throw SQLExSyntaxError("42I89",
                                       String("Compnr join between outer column references '") +
                                           name->GetFullName() + "' and '" + other->GetFullName() +
                                           "'",
                                       name->lineNumber);
            if (depth != 0) {
                otherSet->AddSetRef(set);
            } else {
                set->AddSetRef(otherSet);
                if (otherDepth == 0) otherSet->AddSetRef(set);
            }
        }
    }
}

void SQLVTMultiJoin::ReportWhereUsed(SQLWhereUsedFunc whereUsed) {
    for (FirstTable(); CurrentTable() != nullptr; NextTable()) {
        SQLPTTable *table = CurrentTable();
        // Base tables, also those an outer join wrapped.
        if (table->GetTableName() == nullptr) continue;
        whereUsed(table->GetTableName(), kWhereUsedTable);
        String column(table->GetTableName());
        column += "._compnr";
        const char *correlation = table->GetCorrelationName();
        auto restricts = [correlation](SQLVTSCIdentifier *id) {
            return id->GetQualifier() == nullptr || SameName(id->GetQualifier(), correlation);
        };
        for (int i = 0; compnrSpecs_ != nullptr && i < compnrSpecs_->Count(); ++i) {
            SQLVTSCCompnrSpec *spec = (*compnrSpecs_)[i];
            if (restricts(spec->GetName())) whereUsed(column.Text(), kWhereUsedColumn);
            SQLVTSCIdentifier *other = nullptr;
            if (spec->GetJoinIdentifier(&other) && restricts(other))
                whereUsed(column.Text(), kWhereUsedColumn);
        }
    }
}

namespace {

// Reports `column` of `table` with code 3; a combined column under its own name, then each of its
// stored columns. A table the schema registry does not know reports nothing.
void ReportColumn(SQLWhereUsedFunc whereUsed, const char *table, const char *column) {
    SQLSchemaPtr schema;
    try {
        schema = SQLSchema::Lookup(table);
    } catch (const SQLSchemaExNotExists &) {
        return;
    }
    const String prefix = String(table) + ".";
    whereUsed((prefix + column).Text(), kWhereUsedColumn);
    intList *members = schema->FindPseudoColumn(column);
    for (int more = members != nullptr ? members->First() : 0; more; more = members->Next())
        whereUsed((prefix + schema->GetColumnDescriptor(*members->Current()).GetName()).Text(),
                  kWhereUsedColumn);
}

}  // namespace

void SQLVTMultiJoin::ReportRefersUsed(SQLWhereUsedFunc whereUsed) {
    for (int k = 0; refers_ != nullptr && k < refers_->Count(); ++k) {
        SQLVTSCRefers *predicate = (*refers_)[k];
        SQLVTSCValueExpr *foreignKey = predicate->GetFromForeignKey();
        SQLVTSCIdentifier *fk = foreignKey != nullptr ? foreignKey->AsIdentifier() : nullptr;
        if (fk != nullptr && fk->GetQualifier() != nullptr) {
            whereUsed(fk->GetQualifier(), kWhereUsedTable);
            ReportColumn(whereUsed, fk->GetQualifier(), fk->GetColumnPart());
        }
        SQLVTSCIdentifier *target =
            predicate->GetTo() != nullptr ? predicate->GetTo()->AsIdentifier() : nullptr;
        if (target != nullptr) {
            const char *name =
                target->GetQualifier() != nullptr ? target->GetQualifier() : target->GetFullName();
            for (FirstVisibleTable(); CurrentTable() != nullptr; NextTable()) {
                SQLPTTable *table = CurrentTable();
                if (table->GetTableName() == nullptr ||
                    !SameName(table->GetCorrelationName(), name))
                    continue;
                ReportColumn(
                    whereUsed, table->GetTableName(),
                    target->GetQualifier() != nullptr ? target->GetColumnPart() : "_index1");
                break;
            }
        }
        pSQLVTSCIdentifierDelArray *path = predicate->GetPath();
        for (int e = 0; path != nullptr && e < path->Count(); ++e)
            ReportColumn(whereUsed, (*path)[e]->GetQualifier(), (*path)[e]->GetColumnPart());
    }
}

void SQLVTMultiJoin::SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) {
    if (indexHints == nullptr) return;
    for (int more = indexHints->First(); more; more = indexHints->Next()) {
        SQLVTIndexHint *hint = indexHints->Current();
        if (hint->GetIndexSpec() == nullptr) continue;  // given to a table before
        SQLVTSCIdentifierString *name = hint->GetTableName();
        SQLPTTable *target = nullptr;
        for (FirstVisibleTable(); CurrentTable() != nullptr && target == nullptr; NextTable())
            if (CurrentTable()->IsBaseTable() &&
                SameName(CurrentTable()->GetCorrelationName(), name->Text()))
                target = CurrentTable();
        if (target == nullptr)
            throw SQLExSyntaxError("42I04", String("Unknown table '") + name->Text() + "'",
                                   name->lineNumber);
        try {
            target->SetIndexHint(hint->TakeIndexSpec());
        } catch (const SQLException &e) {
            throw SQLExSyntaxError(e.SqlState(), e.MessageText(), name->lineNumber);
        }
    }
}

void SQLVTMultiJoin::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintOpen("VTMultiJoin");
    SQLVTPrintBoolField("ForUpdate", forUpdate_);
    auto section = [&trace](const char *label) {
        SQLVTPrintNewLine();
        trace << label;
        trace.EndLine();
        trace.Indent();
    };
    section("TableReferences:");
    for (int i = 0; i < items_.Count(); ++i) {
        SQLVTPrintNewLine();
        items_[i]->Print();
    }
    trace.Unindent();
    if (compnrSpecs_ != nullptr && compnrSpecs_->Count() > 0) {
        section("CompnrSpecs:");
        for (int i = 0; i < compnrSpecs_->Count(); ++i) {
            SQLVTPrintNewLine();
            (*compnrSpecs_)[i]->Print();
        }
        trace.Unindent();
    }
    if (refers_ != nullptr && refers_->Count() > 0) {
        section("References:");
        for (int i = 0; i < refers_->Count(); ++i) {
            SQLVTPrintNewLine();
            (*refers_)[i]->Print();
        }
        trace.Unindent();
    }
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}
