// The REFERS TO resolution of a FROM list: every predicate becomes one or more join conditions
// (one per PATH step and one for the target), PATH tables join the list as hidden tables, the
// tables are ordered by the reference graph so that every referring table comes before the table
// it refers to, and a left-deep tree is built in which every referred table is the inner side of
// a LEFT OUTER JOIN with its condition. SKIP references become a filter over inner joins; a
// reference from constants becomes a constant outer join of the referred table.
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/VTNode/Graph.h"
#include "db/lib/sql/VTNode/SQLVTConstLeftOuterJoin.h"
#include "db/lib/sql/VTNode/SQLVTFilter.h"
#include "db/lib/sql/VTNode/SQLVTJoin.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableInfo.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/include/SQLColumnIdMapping.h"
#include "zdb_dd.h"

namespace {

// Name-resolution flag: the tables carry their unreferenced-row actions.
constexpr int kMapUnrefActions = 0x02;
// The key taken when a target names only a table, and the key by which every PATH table is
// reached. KeyRow accepts it as a stored or a combined column.
constexpr const char *kDefaultKey = "_index1";

// Never returns, so a catch block that ends in it needs no value for the variable its try block
// was to set.
[[noreturn]] void Fail(const char *state, const String &text, int line) {
    throw SQLExSyntaxError(state, text, line);
}

// The key row of `item`'s table for `name` at the item's current first column: one column
// reference for a stored column, the parts of a combined column under its name, null otherwise.
SQLVTSCRowValueConstr *KeyRow(SQLPTTable *item, const char *name, int line) {
    const SQLSchemaPtr &schema = item->GetTable()->GetSchema();
    // The ids are those of the numbering before the tables are ordered; whatever is built from
    // them must go through the column mapping once the tree's order is known.
    const int first = item->GetColumnOffset();
    // Makes a level 0 reference from a schema index. With the table's first column at 7, index 2
    // becomes column id 9.
    auto reference = [&](int index) {
        auto *ref = new SQLVTSCColumnRef(schema->GetColumnDescriptor(index), 0, first + index);
        ref->lineNumber = line;
        return ref;
    };
    const int index = schema->FindColumn(name);
    if (index >= 0) {
        // The guard keeps the reference until the row's constructor has returned; only then does
        // the row own it, so a throwing constructor leaks nothing.
        std::unique_ptr<SQLVTSCValueExpr> ref(reference(index));
        auto *row = new SQLVTSCImplicitRowValueConstr(ref.get());
        ref.release();
        row->lineNumber = line;
        return row;
    }
    // A combined column is a list of schema indexes. A name that is neither stored nor combined
    // gives null, which the callers turn into "42I03" with their own text and line.
    intList *members = schema->FindPseudoColumn(name);
    if (members == nullptr) return nullptr;
    std::unique_ptr<SQLVTSCRowValueConstr> row(new SQLVTSCPseudoColRowValueConstr(name));
    row->lineNumber = line;
    for (int more = members->First(); more; more = members->Next()) {
        std::unique_ptr<SQLVTSCValueExpr> ref(reference(*members->Current()));
        row->AppendValue(ref.get());
        ref.release();
    }
    return row.release();
}

// The names of the stored columns of a dictionary column (its leaves, in order).
void Leaves(const dd_column *column, std::vector<std::string> *out) {
    // Descends depth first through the null-terminated child list, so nested combined columns come
    // out flat and in key order. A combined column without a child list counts as a leaf.
    if (column->type == DD_TYPE_COMBINED && column->children != nullptr) {
        for (dd_column **child = column->children; *child != nullptr; ++child) Leaves(*child, out);
        return;
    }
    // Cuts at the first point only: "orders.id" gives "id", and a name without a point is kept
    // whole.
    const char *point = std::strchr(column->full_name, '.');
    out->push_back(point != nullptr ? point + 1 : column->full_name);
}

// The unreferenced-row mode the dictionary gives the reference from fkTable.fkColumn to
// `referred` (through its key `keyName`, null for the default key): SetUnref, ClearUnref or
// Clear; 0 when the dictionary has no such reference. A reference mode 0 raises "QP999".
int DictionaryMode(const char *referred, const char *keyName, const String &fkTable,
                   const String &fkColumn) {
    // A table the dictionary does not know gives 0, not an error; the caller then falls back to
    // SetUnref.
    dd_table *table = ddtable(referred);
    if (table == nullptr) return 0;
    // The dictionary's references are used for a named key only if it has the same stored columns
    // in the same order as key number 1. With key 1 on (a, b), a combined column of a and b
    // passes, while one of b and a gives 0.
    if (keyName != nullptr) {
        const dd_key *key1 = nullptr;
        for (int i = 0; i < table->key_count; ++i)
            if (table->keys[i].number == 1) key1 = &table->keys[i];
        const dd_column *keyColumn = ddcolumn((String(referred) + "." + keyName).Text());
        if (key1 == nullptr || keyColumn == nullptr) return 0;
        std::vector<std::string> keyParts, named;
        for (dd_column **part = key1->parts; part != nullptr && *part != nullptr; ++part)
            Leaves(*part, &keyParts);
        Leaves(keyColumn, &named);
        if (keyParts != named) return 0;
    }
    // The dictionary names a referrer as "table.column", and the comparison is exact. This takes
    // the real table name, not a correlation name.
    const String wanted = fkTable + "." + fkColumn;
    for (int i = 0; i < table->referrer_count; ++i) {
        if (std::strcmp(table->referrers[i].referrer_name, wanted.Text()) != 0) continue;
        // The flags word carries more than the reference kind, so it is masked before the choice.
        const int mode = table->referrers[i].flags & DD_REF_KIND_MASK;
        switch (mode) {
            case 1:
                return SQL_UNREF_SET_UNREF;
            case 2:
                return SQL_UNREF_CLEAR_UNREF;
            case 3:
                return SQL_UNREF_CLEAR;
            default: {
                char text[48];
                std::snprintf(text, sizeof text, "Unexpected reference mode %d", mode);
                throw SQLException("QP999", 215, String(text));
            }
        }
    }
    return 0;
}

// A member that stands for a value known before the FROM list is read: a constant, a parameter,
// or a column of an enclosing query.
bool IsConstantMember(SQLVTSCValueExpr *value) {
    // A column counts as constant only when its level is not 0, which means that it belongs to an
    // enclosing query and is fixed while this FROM clause is read.
    if (value->IsColumnRef()) return static_cast<SQLVTSCColumnRef *>(value)->GetLevel() != 0;
    return value->IsConstant() != 0;
}

// Level 0 is the level pushed by ResolveRefers, so such a column belongs to one of the items.
bool IsLocalColumn(SQLVTSCValueExpr *value) {
    return value->IsColumnRef() && static_cast<SQLVTSCColumnRef *>(value)->GetLevel() == 0;
}

// What one resolution builds before the tree: the edges in the order made, the SKIP conditions
// and the counter of the unref specifications.
struct Resolution {
    // Owns the edges. The resolution's table of incoming edges and the items hold plain pointers
    // to them, so they must live until the tree is built.
    std::vector<std::unique_ptr<SQLVTReferenceEdge>> edges;
    std::unique_ptr<SQLVTSCSearchCond> skip;
    // Runs over all predicates of the clause, so that each ClearUnref specification gets its own
    // number, starting at 0.
    int specNumber = 0;
};

// One step of a reference: the condition referring = key (both cut to the shorter row) becomes
// a SKIP condition or an edge; a ClearUnref step gives the referred table a new specification.
// Owns both rows from the call on.
void AddStep(Resolution *r, int from, int to, SQLPTTable *referred,
             SQLVTSCRowValueConstr *referring, SQLVTSCRowValueConstr *key, int stepMode, int skip) {
    // Both rows are owned before anything can throw, which lets callers pass released pointers.
    std::unique_ptr<SQLVTSCRowValueConstr> left(referring), right(key);
    // A partial reference compares leading columns only: two referring values against a key of
    // three columns give a condition on the first two.
    const int count = left->Count() < right->Count() ? left->Count() : right->Count();
    left->TruncateValues(count);
    right->TruncateValues(count);
    if (stepMode == SQL_UNREF_CLEAR_UNREF) {
        // The specification needs its own copy, because the row itself goes into the condition.
        // The copy is made after the cut, so it has the same columns as the condition, and its
        // column ids must be mapped separately when the tables are ordered.
        SQLVTSCRowValueConstr *clone = left->Clone();
        std::unique_ptr<SQLVTUnrefSpec> spec;
        try {
            spec.reset(new SQLVTUnrefSpec(r->specNumber, clone));
        } catch (...) {
            delete clone;
            throw;
        }
        referred->unrefSpec.New(spec.release());
        ++r->specNumber;
    }
    // The rows are released only after the comparison exists, and the line number is read through
    // the left row while that pointer is still held.
    std::unique_ptr<SQLVTSCSearchCond> condition(new SQLVTSCComparison(left.get(), 0, right.get()));
    condition->lineNumber = left->lineNumber;
    left.release();
    right.release();
    // A SKIP step makes no edge. It therefore neither orders the tables nor counts for the checks
    // on cycles and on different referring tables; its tables are joined like unrelated ones and
    // the condition is tested above the whole tree.
    if (skip) {
        if (r->skip == nullptr) {
            r->skip = std::move(condition);
        } else {
            auto *both = new SQLVTSCAnd(r->skip.get(), condition.get());
            r->skip.release();
            condition.release();
            r->skip.reset(both);
        }
        return;
    }
    // The positions are indexes into the item list. The referring one is -1 when the reference
    // starts from constants.
    std::unique_ptr<SQLVTReferenceEdge> edge(new SQLVTReferenceEdge(from, to, condition.get()));
    condition.release();
    r->edges.push_back(std::move(edge));
}

// Pops and deletes the level it was given when it goes, unless released.
struct LevelGuard {
    // The guard pops whatever level is on top, so each level pushed after it must be gone before
    // it ends. Null means released.
    SQLVTScope *scope;
    ~LevelGuard() {
        if (scope != nullptr) delete scope->Pop();
    }
};

}  // namespace

SQLVTNode *SQLVTMultiJoin::ResolveRefers(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                         SQLWhereUsedFunc whereUsed) {
    // Without the flag no unreferenced-row actions are wanted: both levels get action 0 and every
    // mode except SKIP is reduced to Clear further down.
    const int unrefFlag = (flags & kMapUnrefActions) != 0;
    // All later steps take each item as a single base table through AsTable(), so joins and
    // derived tables are refused here, before the scope is changed.
    for (int i = 0; i < items_.Count(); ++i)
        if (!items_[i]->IsTable() || !items_[i]->IsBaseTable())
            Fail("42I00",
                 "REFERS TO predicates cannot be combined with derived tables or explicit joins",
                 items_[i]->GetLineNumber());

    // 1. The preparation level: every table at its current first column.
    {
        // This level serves only to resolve the predicates. PATH tables made later are not added
        // to it, so the predicates cannot name their columns.
        std::unique_ptr<SQLVTTableScopeLevel> level(new SQLVTTableScopeLevel(1));
        for (int i = 0; i < items_.Count(); ++i) {
            SQLPTTable *t = items_[i]->AsTable();
            level->AddTable(SQLVTTableInfo(
                t->GetTable(), t->GetColumnOffset(),
                unrefFlag ? SQLVTTableInfo::ActionOfMode(t->unrefMode) : 0, t->unrefSpec));
        }
        scope->Push(level.release());
    }
    // From here on every exception takes the level off the scope again. The guard is declared
    // before the resolution and so ends after it.
    LevelGuard preparation{scope};
    Resolution r;

    // 2.-8. Each predicate in order.
    for (int k = 0; k < refers_->Count(); ++k) {
        SQLVTSCRefers *predicate = (*refers_)[k];
        const int line = predicate->lineNumber;
        const int ownMode = predicate->GetUnrefMode();
        // The row is taken out of the predicate and owned here; each step below hands it to a
        // condition and puts the next referring row in its place.
        std::unique_ptr<SQLVTSCRowValueConstr> row(predicate->TakeFrom());
        if (row == nullptr || row->Count() == 0)
            Fail("42I12", "Combined reference operand must contain only constants or only columns",
                 line);
        {
            SQLVTSCRowValueConstr *mapped =
                row->MapColumnNamesToIds(scope, parseInfo, 0, whereUsed);
            if (mapped != row.get()) {
                row.release();  // the old row deleted itself
                row.reset(mapped);
            }
        }

        // 3. The referring item.
        int from = -1;
        // The first member decides the kind of the whole operand: a local column demands local
        // columns of one table, anything else demands constants throughout. The count was checked
        // above, so there is a current value.
        row->FirstValue();
        if (IsLocalColumn(row->CurrentValue())) {
            const int id = static_cast<SQLVTSCColumnRef *>(row->CurrentValue())->GetColumnId();
            // The owner is the item whose column range holds the id. With a table of 3 columns at
            // 0 and one of 4 columns at 3, id 5 lies in 3 to 6 and gives item 1. For constants the
            // position stays -1.
            for (int i = 0; i < items_.Count() && from < 0; ++i) {
                SQLPTTable *t = items_[i]->AsTable();
                if (t->GetColumnOffset() <= id &&
                    id < t->GetColumnOffset() + t->GetTable()->GetNumCols())
                    from = i;
            }
            for (int more = row->FirstValue(); more; more = row->NextValue()) {
                SQLVTSCValueExpr *member = row->CurrentValue();
                if (!IsLocalColumn(member))
                    Fail("42I12",
                         "Combined reference operand must contain only constants or only columns",
                         line);
                const int memberId = static_cast<SQLVTSCColumnRef *>(member)->GetColumnId();
                SQLPTTable *t = items_[from]->AsTable();
                if (memberId < t->GetColumnOffset() ||
                    memberId >= t->GetColumnOffset() + t->GetTable()->GetNumCols())
                    Fail("42I13",
                         "Columns in combined reference operand cannot be of different "
                         "tables.",
                         line);
            }
        } else {
            // A local column after a constant, as in a row of a number and a column, ends here
            // with "42I12".
            for (int more = row->FirstValue(); more; more = row->NextValue())
                if (!IsConstantMember(row->CurrentValue()))
                    Fail("42I12",
                         "Combined reference operand must contain only constants or only columns",
                         line);
        }

        // 4. The foreign key, for the automatic mode.
        String fkTable, fkColumn;
        // Set only when the referring side is one dictionary column, stored or combined. A row of
        // several separately written columns has no such name, so the automatic mode ends as
        // SetUnref.
        int haveForeignKey = 0;
        SQLVTSCValueExpr *foreignKey = predicate->GetFromForeignKey();
        if (from >= 0) {
            SQLPTTable *t = items_[from]->AsTable();
            // A reference from columns already tells its foreign key, so a FROM clause is accepted
            // only with constants.
            if (foreignKey != nullptr) {
                SQLVTSCIdentifier *id = foreignKey->AsIdentifier();
                Fail("42I70",
                     String("Reference FROM clause '") + (id ? id->GetFullName() : "") +
                         "' used with non-constant reference",
                     foreignKey->lineNumber);
            }
            fkTable = t->GetTableName();
            if (row->Count() == 1) {
                // The id minus the table's first column is the schema index: id 5 in a table that
                // starts at 3 is its column 2.
                const int id = static_cast<SQLVTSCColumnRef *>(row->ValueAt(0))->GetColumnId();
                fkColumn = t->GetTable()
                               ->GetSchema()
                               ->GetColumnDescriptor(id - t->GetColumnOffset())
                               .GetName();
                haveForeignKey = 1;
            } else if (row->GetKind() == SQL_ROW_PSEUDO_COLUMN) {
                fkColumn = static_cast<SQLVTSCPseudoColRowValueConstr *>(row.get())->GetName();
                haveForeignKey = 1;
            }
        } else if (foreignKey != nullptr) {
            SQLVTSCIdentifier *id = foreignKey->AsIdentifier();
            const int fkLine = foreignKey->lineNumber;
            // The element must be written as table and column, since both parts are needed for the
            // dictionary lookup.
            if (id == nullptr || id->GetQualifier() == nullptr)
                Fail("42I70",
                     String("Invalid reference FROM clause element '") +
                         (id ? id->GetFullName() : "") + "'",
                     fkLine);
            SQLSchemaPtr schema;
            // Only a missing table is turned into a syntax error; other failures of the lookup
            // pass through unchanged.
            try {
                schema = SQLSchema::Lookup(id->GetQualifier());
            } catch (const SQLSchemaExNotExists &) {
                Fail("42I04",
                     String("Unknown table '") + id->GetQualifier() + "' in reference FROM clause",
                     fkLine);
            }
            if (schema->FindColumn(id->GetColumnPart()) < 0 &&
                schema->FindPseudoColumn(id->GetColumnPart()) == nullptr)
                Fail(
                    "42I03",
                    String("Unknown column '") + id->GetColumnPart() + "' in reference FROM clause",
                    fkLine);
            fkTable = id->GetQualifier();
            fkColumn = id->GetColumnPart();
            haveForeignKey = 1;
        }

        // 5. The PATH steps, each through a new hidden table.
        int previous = from;
        pSQLVTSCIdentifierDelArray *path = predicate->GetPath();
        // Each element adds one step and then becomes the referring side. For A.x with PATH B.c to
        // D, the first step is A.x = default key of B, the target's step is B.c = key of D.
        for (int e = 0; path != nullptr && e < path->Count(); ++e) {
            SQLVTSCIdentifier *element = (*path)[e];
            const char *tableName = element->GetQualifier();
            // The table takes over the name buffer once its constructor has succeeded; until then
            // it is freed here. The error text uses the element's own string.
            std::unique_ptr<char[]> name(new char[std::strlen(tableName) + 1]);
            std::strcpy(name.get(), tableName);
            SQLVTTable *table;
            try {
                table = new SQLVTTable(name.get(), nullptr);
            } catch (const SQLSchemaExNotExists &) {
                Fail("42I04", String("Unknown table '") + tableName + "'", element->lineNumber);
            }
            name.release();
            std::unique_ptr<SQLVTTable> tableGuard(table);
            table->lineNumber = element->lineNumber;
            if (parseInfo != nullptr) table->SetCompnrParameter(parseInfo);
            auto *item = new SQLPTTable(table, 1);
            tableGuard.release();
            item->lineNumber = element->lineNumber;
            // Repeats are not dropped, so a PATH table gets its own entry and a valid index even
            // when the same table is already in the list.
            const int index = AddTableReference(item, 0);
            std::unique_ptr<SQLVTSCRowValueConstr> key(
                KeyRow(item, kDefaultKey, element->lineNumber));
            // Two rows over the same hidden table: the key by which the reference arrives and the
            // column by which it goes on. If either is missing, the element is reported as an
            // unknown column.
            std::unique_ptr<SQLVTSCRowValueConstr> next(
                KeyRow(item, element->GetColumnPart(), element->lineNumber));
            if (key == nullptr || next == nullptr)
                Fail("42I03", String("Unknown column '") + element->GetFullName() + "'",
                     element->lineNumber);
            item->unrefMode = SQL_UNREF_CLEAR;
            // The predicate's own SKIP mode covers its PATH steps too, so their conditions join
            // the filter instead of becoming edges.
            AddStep(&r, previous, index, item, row.release(), key.release(), SQL_UNREF_CLEAR,
                    ownMode == SQL_UNREF_SKIP);
            row = std::move(next);
            previous = index;
            // The automatic mode looks at the last step only, so the PATH element replaces the
            // foreign key found before it.
            fkTable = element->GetQualifier();
            fkColumn = element->GetColumnPart();
            haveForeignKey = 1;
        }

        // 6. The target and the mode of the referred table.
        SQLVTSCIdentifier *target =
            predicate->GetTo() != nullptr ? predicate->GetTo()->AsIdentifier() : nullptr;
        if (target == nullptr) Fail("42I04", "Unknown table ''", line);
        // A plain name is the table, reached by its default key; in a qualified name the first
        // part is the table and the second its key.
        const char *targetTable =
            target->GetQualifier() != nullptr ? target->GetQualifier() : target->GetFullName();
        const char *keyName = target->GetQualifier() != nullptr ? target->GetColumnPart() : nullptr;
        int to = -1;
        // Hidden tables are passed over, so a PATH table is never taken as the target. The name
        // compared is the correlation name.
        for (int i = 0; i < items_.Count() && to < 0; ++i) {
            SQLPTTable *t = items_[i]->AsTable();
            if (!t->IsHidden() && std::strcmp(t->GetCorrelationName(), targetTable) == 0) to = i;
        }
        if (to < 0)
            Fail("42I04", String("Unknown table '") + targetTable + "'", target->lineNumber);
        SQLPTTable *referred = items_[to]->AsTable();
        std::unique_ptr<SQLVTSCRowValueConstr> key(
            KeyRow(referred, keyName != nullptr ? keyName : kDefaultKey, target->lineNumber));
        if (key == nullptr)
            Fail("42I03", String("Unknown column '") + target->GetFullName() + "'",
                 target->lineNumber);
        int mode = ownMode;
        // The dictionary is asked with the real table name, because the target may have been
        // written under a correlation name.
        if (mode == SQL_UNREF_AUTO) {
            mode = haveForeignKey
                       ? DictionaryMode(referred->GetTableName(), keyName, fkTable, fkColumn)
                       : 0;
            if (mode == 0) mode = SQL_UNREF_SET_UNREF;
        }
        if (!unrefFlag && mode != SQL_UNREF_SKIP) mode = SQL_UNREF_CLEAR;
        // Merges with the mode an earlier predicate left on the same table. SKIP on either side
        // wins; equal modes stay, except that a second reference to a ClearUnref table gives
        // Clear; SetUnref followed by ClearUnref also gives Clear.
        const int current = referred->unrefMode;
        if (current == SQL_UNREF_SKIP || mode == SQL_UNREF_SKIP)
            mode = SQL_UNREF_SKIP;
        else if (current == SQL_UNREF_CLEAR_UNREF || (current != 0 && current != mode))
            mode = SQL_UNREF_CLEAR;
        referred->unrefMode = mode;
        // A specification left by an earlier ClearUnref reference is dropped as soon as the merged
        // mode is another one.
        if (mode != SQL_UNREF_CLEAR_UNREF) referred->unrefSpec.ReleaseRef();

        // 7. The target's condition.
        AddStep(&r, previous, to, referred, row.release(), key.release(), mode,
                ownMode == SQL_UNREF_SKIP);
    }

    // 9. One edge into each item; the graph of the edges between tables.
    const int n = items_.Count();
    std::vector<SQLVTReferenceEdge *> into(static_cast<size_t>(n), nullptr);
    Graph graph(n);
    for (auto &edge : r.edges) {
        SQLVTReferenceEdge *&slot = into[static_cast<size_t>(edge->toPosition)];
        if (slot == nullptr) {
            slot = edge.get();
            // A reference from constants has no referring table and so puts no demand on the
            // order.
            if (!edge->IsConstantReference()) graph.AddEdge(edge->fromPosition, edge->toPosition);
        } else if (slot->fromPosition == edge->fromPosition) {
            std::unique_ptr<SQLVTSCSearchCond> later(edge->TakeCondition());
            std::unique_ptr<SQLVTSCSearchCond> earlier(slot->TakeCondition());
            slot->condition = new SQLVTSCAnd(later.get(), earlier.get());
            later.release();
            earlier.release();
        } else {
            Fail("42I18",
                 String("Table '") + items_[edge->toPosition]->AsTable()->GetCorrelationName() +
                     "' is referred to by different tables",
                 0);
        }
    }
    for (int i = 0; i < n; ++i) items_[i]->AsTable()->incomingEdge = into[static_cast<size_t>(i)];

    // 10. The order.
    std::unique_ptr<intList> order;
    try {
        // The sort puts each referring table before the table it refers to. A to B together with B
        // to A has no such order and is reported as a cycle.
        order.reset(graph.TopologicalSort());
    } catch (const GraphExCycle &) {
        Fail("42I17", "Cycle in REFERS TO predicates", 0);
    }

    // 11. The left-deep tree. From here on the tables belong to the tree.
    for (int i = 0; i < n; ++i) {
        SQLVTTable *table = items_[i]->AsTable()->GetTable();
        // Each table leaves its own level on the scope, which is removed at once: the clause ends
        // with one common level, and the guard must find the preparation level on top.
        table->MapColumnNamesToIds(scope, parseInfo, flags & kSQLVTMapAnsi, nullptr, nullptr);
        delete scope->Pop();
    }
    // Room for every node first: a node taken from its item is owned here at once.
    std::vector<std::unique_ptr<SQLVTNode>> nodes;
    nodes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        SQLPTTable *item = items_[i]->AsTable();
        item->incomingEdge = nullptr;
        nodes.emplace_back(item->TakeNode());
    }
    std::unique_ptr<SQLVTNode> tree;
    SQLColumnIdMappingList mapping;
    int running = 0;
    // Builds the tree and the new numbering together. If A has 3 columns at 0, B has 2 at 3, and B
    // refers to A, then B comes first with {3, 4, -3} and A follows with {0, 2, +2}, so B takes
    // columns 0 and 1 and A takes 2 to 4.
    for (int more = order->First(); more; more = order->Next()) {
        const int index = *order->Current();
        SQLPTTable *item = items_[index]->AsTable();
        const int oldFirst = item->GetColumnOffset();
        const int count = item->GetTable()->GetNumCols();
        // Added before the table's condition is mapped, since that condition names columns of this
        // table as well as of the referring one, whose entry came earlier in the order.
        if (oldFirst != running)
            mapping.Append({oldFirst, oldFirst + count - 1, running - oldFirst});
        std::unique_ptr<SQLVTNode> node(std::move(nodes[static_cast<size_t>(index)]));
        SQLVTReferenceEdge *edge = into[static_cast<size_t>(index)];
        if (edge != nullptr && edge->IsConstantReference()) {
            // The constant outer join stands on this one table, so its condition counts the
            // columns from 0 and not from the table's place in the tree: a table at 3 with 2
            // columns gets {3, 4, -3}.
            SQLColumnIdMappingList own;
            own.Append({oldFirst, oldFirst + count - 1, -oldFirst});
            std::unique_ptr<SQLVTSCSearchCond> condition(edge->TakeCondition());
            condition->MapColumnIds(0, &own);
            auto *outer = new SQLVTConstLeftOuterJoin(node.get(), condition.get());
            node.release();
            condition.release();
            node.reset(outer);
            edge = nullptr;  // joined below without condition
        }
        // The first table in the order cannot have an edge left to apply, because its referring
        // table would have come before it.
        if (tree == nullptr) {
            tree = std::move(node);
        } else {
            std::unique_ptr<SQLVTSCSearchCond> condition;
            if (edge != nullptr) {
                condition.reset(edge->TakeCondition());
                condition->MapColumnIds(0, &mapping);
            }
            // The tree so far is the left side, so a left join keeps its rows when the referred
            // table has no match.
            auto *join = new SQLVTJoin(edge != nullptr ? kSQLJoinLeft : kSQLJoinInner, tree.get(),
                                       node.get(), condition.get());
            tree.release();
            node.release();
            condition.release();
            tree.reset(join);
        }
        // The copied referring row is not part of the join condition and needs its own mapping.
        // The referring table was placed earlier, so its entry is already there.
        if (item->unrefMode == SQL_UNREF_CLEAR_UNREF && !item->unrefSpec.IsNull()) {
            auto *clone = dynamic_cast<SQLVTSCRowValueConstr *>(item->unrefSpec->GetReferringRow());
            if (clone != nullptr) clone->MapColumnIds(0, &mapping);
        }
        // Set last, because the mapping above is worked out from the old first column.
        item->AssignColumnOffset(running);
        running += count;
    }

    // 12. The SKIP conditions.
    if (r.skip != nullptr) {
        // SKIP conditions may name any table, so they are mapped only when the mapping is
        // complete, and the filter stands above all joins.
        r.skip->MapColumnIds(0, &mapping);
        auto *filter = new SQLVTFilter(tree.get(), r.skip.get());
        tree.release();
        r.skip.release();
        tree.reset(filter);
    }

    // 13. The level of the visible tables at their new places.
    std::unique_ptr<SQLVTTableScopeLevel> level(new SQLVTTableScopeLevel(1));
    // The tables are entered in list order, not in tree order, with their new first columns and
    // final modes. Hidden ones are left out, so the rest of the query cannot name their columns.
    for (int i = 0; i < n; ++i) {
        SQLPTTable *t = items_[i]->AsTable();
        if (t->IsHidden()) continue;
        level->AddTable(SQLVTTableInfo(t->GetTable(), t->GetColumnOffset(),
                                       unrefFlag ? SQLVTTableInfo::ActionOfMode(t->unrefMode) : 0,
                                       t->unrefSpec));
    }
    // The new level is complete before the old one goes. The guard is released first; otherwise it
    // would pop the new level on return.
    preparation.scope = nullptr;
    delete scope->Pop();
    scope->Push(level.release());
    return tree.release();
}
