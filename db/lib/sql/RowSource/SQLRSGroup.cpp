/*
 * Groups the child's rows and computes set functions per group. DoPrepare binds the group columns
 * and arguments to the child's value stores and lays out one or two aggregate slots per set
 * function; DoExec only starts the child, and the first DoFetch drains it through Build. Build
 * looks each row's key up in an ordered map whose comparator also fixes the order in which groups
 * are delivered, which is how PushSort can take over a sort. Rows of keys and slots live in row
 * memory or, when that keeps no more, in two buffers that can spill. Before preparation, the Push
 * and Simplify methods rewrite the node and renumber columns between the group's outputs and the
 * child's columns. DoBreak empties the groups but keeps the bindings, so the node can be executed
 * again without a new DoPrepare.
 */
#include "db/lib/sql/RowSource/SQLRSGroup.h"

#include <memory>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SL.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"

namespace {

// The kinds of aggregate slot besides the set functions MIN, MAX, SUM and COUNT.
constexpr int kCountStarSlot = 5;
// Kept apart from SQL_SET_SUM because the sum behind an AVG is added up as REAL, while SUM keeps
// the type of its argument.
constexpr int kAvgSumSlot = 6;

// The order of two group values (negative, 0, positive) before a direction is applied: NULLs
// equal each other and go after the data when `nullsAfter` is set, else before it; arrays
// compare element by element (the shorter first when one is a prefix of the other); other values
// by SQLValueStore::Compare (texts by the collation, equal when they differ only by trailing
// blanks).
int CompareGroupValues(const SQLValueStore &a, const SQLValueStore &b, int nullsAfter) {
    if (a.IsNull() || b.IsNull()) {
        if (a.IsNull() && b.IsNull()) return 0;
        if (a.IsNull()) return nullsAfter ? 1 : -1;
        return nullsAfter ? -1 : 1;
    }
    if (a.IsArray() || b.IsArray()) {
        // A single value facing an array counts as an array of one element: 5 against (5, 7) ties
        // on the first element and then sorts first because 1 < 2.
        const int na = a.IsArray() ? a.GetCount() : 1;
        const int nb = b.IsArray() ? b.GetCount() : 1;
        const int n = na < nb ? na : nb;
        for (int i = 0; i < n; ++i) {
            const int r = CompareGroupValues(a.IsArray() ? a.GetElement(i) : a,
                                             b.IsArray() ? b.GetElement(i) : b, nullsAfter);
            if (r != 0) return r;
        }
        return na < nb ? -1 : (na > nb ? 1 : 0);
    }
    // Two values of the same whole-number type are compared directly; mixed types, texts and REALs
    // fall through to SQLValueStore::Compare.
    if (a.GetType() == b.GetType()) {
        switch (a.GetType()) {
            case ZSQL_INTEGER:
            case ZSQL_DATE:
                // The second comparison yields 1 or 0, so the expression gives -1, 0 or 1.
                return a.GetInteger() < b.GetInteger() ? -1 : (a.GetInteger() > b.GetInteger());
            case ZSQL_TIMESTAMP:
                return a.GetTimestamp() < b.GetTimestamp() ? -1
                                                           : (a.GetTimestamp() > b.GetTimestamp());
            default:
                break;
        }
    }
    // Equality is asked first, and whatever is then not less counts as greater. The map thus gets
    // a definite answer for every pair of non-NULL values.
    if (SQLValueStore::Compare(a, b, SQL_COMP_EQ) == SQL_TRUE) return 0;
    return SQLValueStore::Compare(a, b, SQL_COMP_LT) == SQL_TRUE ? -1 : 1;
}

// The value of a number as a double (INTEGER or REAL; others count as 0).
double AsDouble(const SQLValueStore &v) {
    if (v.GetType() == ZSQL_REAL) return v.GetReal();
    if (v.GetType() == ZSQL_INTEGER) return v.GetInteger();
    return 0;
}

}  // namespace

// Groups by a 64-bit value: an open-addressing table (linear probing, at most half full) of
// (value, the group's aggregate row), so that finding a group costs about one cache line.
class GroupsByValue {
  public:
    // The row of the group of `value`, or null.
    const SQLVSBufferId *Find(int64_t value) const {
        // Before the first Add there is no slot at all, so probing would read outside the vector.
        if (slots_.empty()) return nullptr;
        // The walk ends because the table is at most half full, so an unused slot exists. Single
        // groups are never removed, which is why the first unused slot proves that the value is
        // absent.
        for (size_t i = Home(value);; i = (i + 1) & mask_) {
            const Slot &slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.value == value) return &slot.row;
        }
    }
    // Adds the group of `value` (not there yet). std::bad_alloc leaves the table as it was.
    void Add(int64_t value, const SQLVSBufferId &row) {
        // Growing comes before placing, so a failed allocation changes nothing. With 64 slots, the
        // 33rd group gives 2 * 33 = 66 > 64 and doubles the table to 128.
        if (2 * (count_ + 1) > slots_.size()) Grow();
        Place(value, row);
        ++count_;
    }
    void Clear() {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<Slot>().swap(slots_);
        count_ = 0;
        mask_ = 0;
    }

  private:
    struct Slot {
        int64_t value;
        SQLVSBufferId row;
        // A separate flag is needed because every 64-bit number, 0 included, can be a group value.
        int32_t used;
    };
    size_t Home(int64_t value) const {
        // The low bits of a product depend only on the low bits of the value, so the home slot is
        // taken from bit 20 upwards. The mask works as a remainder because the number of slots is
        // a power of two.
        uint64_t h = static_cast<uint64_t>(value) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 20) & mask_;
    }
    void Place(int64_t value, const SQLVSBufferId &row) {
        size_t i = Home(value);
        while (slots_[i].used) i = (i + 1) & mask_;
        slots_[i] = Slot{value, row, 1};
    }
    void Grow() {
        // The new table is allocated before anything is swapped, which keeps the old one intact
        // when memory runs out. Every group is then placed again, because its home slot depends on
        // the mask.
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size(), Slot{0, SQLVSBufferId(), 0});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot &slot : old)
            if (slot.used) Place(slot.value, slot.row);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    size_t mask_ = 0;
};

// One aggregate slot: the set function it computes and the store of its argument's value.
struct GroupSlot {
    int32_t function;  // SQL_SET_MIN, _MAX, _SUM, _COUNT, kCountStarSlot or kAvgSumSlot
    // Null for COUNT(*), which reads no argument. Otherwise it is the store returned by Bind,
    // which holds the current row's value once the argument has been evaluated.
    SQLValueStore *argument;
};

// Everything one prepared run of the group keeps: slots, key stores, buffers and the map.
struct SQLRSGroup::Run {
    // A key of the group map: the group's row of keys, and the first group value when it is a
    // non-NULL INTEGER, DATE or TIMESTAMP, so that most comparisons read no row (a spilled row
    // would be read from its file).
    struct Key {
        SQLVSBufferId row;
        // Meaningful only when hasFirst is 1; a NULL, an array or a value of another type leaves
        // it at 0.
        int64_t first;
        int32_t hasFirst;
    };
    // Maps a group's keys to the place of its aggregate slots. CompareKeys decides both which rows
    // belong to the same group and the order in which the cursor delivers the groups.
    typedef SL<Key, SQLVSBufferId> Map;

    // The comparator of the group map. A key whose row is of kind 1 with a null address stands
    // for the current input row (the key stores); other kind-1 rows are kept in memory, kind 0
    // rows are in the key buffer.
    static int CompareKeys(const Key &key, const Map::Entry &entry, void *data) {
        const Run *run = static_cast<const Run *>(data);
        // Differing first values settle the order without touching a row. The direction has to be
        // applied here too, or this shortcut would disagree with the full comparison below and
        // break the order of the map.
        if (key.hasFirst && entry.key.hasFirst && key.first != entry.key.first) {
            const int r = key.first < entry.key.first ? -1 : 1;
            return run->descending[0] ? -r : r;
        }
        // Exactly one of probe and rowA ends up set: probe when the left side is read through the
        // key stores, rowA when it is a stored row.
        SQLValueStore *const *probe = nullptr;
        SQLValueStore *rowA = nullptr;
        const bool bufferedB = entry.key.row.GetKind() != SQLVSBufferId::kValueArray;
        if (key.row.GetKind() == SQLVSBufferId::kValueArray) {
            rowA = key.row.GetValues();
            if (rowA == nullptr) probe = run->keyStores.data();
        } else if (key.row == run->inserting) {
            // The row of a new group holds the key stores' values: compared from them, it needs
            // no load from the key buffer.
            probe = run->keyStores.data();
        } else {
            // A row of the key buffer stays valid only until the buffer loads another: copied
            // before the other side is loaded from the same buffer.
            rowA = run->keyBuffer->GetRow(key.row);
            if (bufferedB) {
                for (int i = 0; i < run->groupCount; ++i) run->keyCopy[i].Copy(rowA[i]);
                rowA = run->keyCopy.get();
            }
        }
        SQLValueStore *rowB =
            bufferedB ? run->keyBuffer->GetRow(entry.key.row) : entry.key.row.GetValues();
        // If both keys carry a first value and the code gets here, those values are equal, so
        // column 0 need not be compared again. If only one carries it, for example 7 against NULL,
        // column 0 is compared in full.
        const int from = key.hasFirst && entry.key.hasFirst ? 1 : 0;
        for (int i = from; i < run->groupCount; ++i) {
            const SQLValueStore &a = probe != nullptr ? *probe[i] : rowA[i];
            int r = CompareGroupValues(a, rowB[i], run->nullsAfter);
            // The direction flips the whole result, the place of NULLs included. With nullsAfter
            // set, NULL against 5 gives 1; in a descending column that becomes -1, and the NULL
            // group comes first.
            if (run->descending[i]) r = -r;
            if (r != 0) return r;
        }
        return 0;
    }

    // The key of the current input row, or of a new group's row.
    Key KeyOf(const SQLVSBufferId &row) const {
        // Reads the key stores, not the given row, so they must hold the values that belong to
        // that row. It also needs at least one group column; Build handles the case without any
        // before it calls this.
        Key key{row, 0, 0};
        const SQLValueStore &first = *keyStores[0];
        if (first.IsArray() || first.IsNull()) return key;
        switch (first.GetType()) {
            case ZSQL_INTEGER:
            case ZSQL_DATE:
                key.first = first.GetInteger();
                key.hasFirst = 1;
                break;
            case ZSQL_TIMESTAMP:
                key.first = first.GetTimestamp();
                key.hasFirst = 1;
                break;
            default:
                break;
        }
        return key;
    }

    // The map keeps this address as the comparator's data, so a Run must stay where it was
    // created. It lives on the heap, and only the pointer to it moves.
    explicit Run(int nullsAfterData) : nullsAfter(nullsAfterData), map(&CompareKeys, this) {}
    ~Run() {
        // The map and the value table hold ids that point into the row memory and the buffers, so
        // they are emptied before those are released.
        byValue.Clear();
        map.Clear();
        memory.Clear();
        delete keyBuffer;
        delete aggregateBuffer;
        delete[] initial;
        delete[] scratch;
        delete[] single;
        delete[] keyDescriptors;
        delete[] slotDescriptors;
    }

    int32_t nullsAfter;
    int32_t groupCount = 0;
    // The key-buffer row of the group being inserted into the map (compared from the key stores),
    // and a copy of a key-buffer row while another row of the buffer is compared with it.
    SQLVSBufferId inserting;
    std::unique_ptr<SQLValueStore[]> keyCopy;
    int32_t slotCount = 0;
    // In specification order, with AVG taking two neighbouring entries. UpdateSlots, the stored
    // rows and DoFetch all rely on this same order.
    std::vector<GroupSlot> slots;
    std::vector<SQLRSSCValueExpr *> arguments;  // the set functions' arguments, evaluated per row
    std::vector<int32_t> sources;               // per output: the group column a copy shows
    // The stores the comparator reads for the current row: the child's own store for a plain
    // column, the result of a language expression otherwise. They change with every Fetch of the
    // child.
    std::vector<SQLValueStore *> keyStores;     // per group column
    // Set to 1 where a pushed-down sort wants this column descending; columns without a sort key
    // ascend.
    std::vector<int32_t> descending;            // per group column
    SQLColumnDescriptor *keyDescriptors = nullptr;   // new[] groupCount
    SQLColumnDescriptor *slotDescriptors = nullptr;  // new[] slotCount
    // The slot values of a group that has seen no row: 0 for counts, a typed NULL for the others.
    // They are copied for every new group.
    SQLValueStore *initial = nullptr;                // new[] slotCount
    // Where the slots of a new group take in its first row before they are stored.
    SQLValueStore *scratch = nullptr;                // new[] slotCount
    // The addresses of the scratch slots, because the row memory takes its input as an array of
    // pointers. The scratch array is never reallocated, so they stay valid.
    std::vector<SQLValueStore *> scratchStores;
    SQLValueStore *single = nullptr;  // without group columns: the one group's slots
    SQLVSBuffer *keyBuffer = nullptr;
    SQLVSBuffer *aggregateBuffer = nullptr;
    // Holds the groups kept in memory, each as one array with the keys first and the slots right
    // behind them.
    SQLRSRowMemory memory;
    Map map;
    std::unique_ptr<Map::Iterator> cursor;
    int32_t singleDelivered = 0;
    // With one group column: the groups whose value is a non-NULL INTEGER, DATE or TIMESTAMP by
    // that value (equal values are the same group), so that most rows find their group without
    // a search of the map. The map's values stay where they are while the map lives.
    GroupsByValue byValue;
};

void SQLRSGroupCol::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "GroupCol(" << column;
    if (language >= 0) trace << ", language=" << language;
    trace << ")";
}

SQLRSGroupSpec::SQLRSGroupSpec(int setFunction, SQLRSSCValueExpr *argument)
    : column(-1), language(-1), kind(kSetFunction), setFunction(setFunction) {
    expression.New(argument);
}

void SQLRSGroupSpec::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "GroupSpec(";
    switch (kind) {
        case kGroupColumn:
            trace << column;
            if (language >= 0) trace << ", language=" << language;
            break;
        case kSetFunction: {
            // The names are indexed by the set function's code, so their order must match the
            // order of those codes.
            static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
            trace << (setFunction >= 0 && setFunction <= 4 ? kNames[setFunction] : "?(");
            if (!expression.IsNull()) expression->Print();
            trace << ")";
            break;
        }
        default:
            trace << "COUNT(*)";
            break;
    }
    trace << ")";
}

SQLRSGroup::SQLRSGroup(SQLRowSource *child, List<SQLRSGroupCol> *groupColumns,
                       List<SQLRSGroupSpec> *groupSpecs)
    : child_(child),
      groupColumns_(groupColumns),
      groupSpecs_(groupSpecs),
      sortSpec_(nullptr),
      nullsAfterData_(1),
      descriptors_(nullptr) {}

SQLRSGroup::~SQLRSGroup() {
    // The members released here may be null: PushDown clears the child and both lists after it has
    // handed them over, and deleting a null pointer does nothing.
    FreeRun();
    delete child_;
    delete groupColumns_;
    delete groupSpecs_;
    delete sortSpec_;
    delete descriptors_;
    for (int i = 0; i < languageExpressions_.Count(); ++i) delete languageExpressions_[i];
}

void SQLRSGroup::FreeRun() {
    // The pointers are cleared after the delete, so calling this again, as DoPrepare and the
    // destructor may do, is harmless.
    delete run_;
    run_ = nullptr;
    delete[] outputs_;
    outputs_ = nullptr;
    buildPending_ = 0;
}

int SQLRSGroup::GroupsSpilled() const {
    // Before DoPrepare there is no run and the answer is 0. Groups held in the row memory do not
    // count as spilled.
    return run_ != nullptr &&
           ((run_->keyBuffer != nullptr && run_->keyBuffer->IsSpilled()) ||
            (run_->aggregateBuffer != nullptr && run_->aggregateBuffer->IsSpilled()));
}

void SQLRSGroup::MakeDescriptors() {
    // Built once and then kept. PushProject relies on this: it has the descriptors made while the
    // specifications still use the child's old column numbers, and moves them along afterwards.
    if (descriptors_ != nullptr) return;
    const int count = groupSpecs_->Count();
    // Held locally until complete, so an error half way leaves descriptors_ null instead of
    // pointing at a partial list.
    std::unique_ptr<Array<SQLColumnDescriptor>> made(
        new Array<SQLColumnDescriptor>(count > 0 ? count : 1));
    // A count is never NULL: it starts at 0 and only goes up, even when there are no input rows.
    const SQLColumnDescriptor count32(static_cast<const char *>(nullptr), ZSQL_INTEGER, 0, 0,
                                      SQLColumnDescriptor::kSchemaKind,
                                      SQLColumnDescriptor::kNotNullable, 1);
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        const SQLRSGroupSpec &spec = *groupSpecs_->Current();
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
            const SQLColumnDescriptor *d = child_->GetColumnDescriptor(spec.column);
            if (d == nullptr) SQL_INTERNAL_ERROR("Unexpected group column %d", spec.column);
            if (spec.language < 0)
                made->Append(*d);
            else
                made->Append(SQLColumnDescriptor(d->GetName(), ZSQL_STRING, d->GetLength(),
                                                 d->IsMultibyte(), d->GetKind(),
                                                 d->GetNullability(), 1));
        } else if (spec.kind == SQLRSGroupSpec::kCountStar) {
            made->Append(count32);
        } else if (spec.kind != SQLRSGroupSpec::kSetFunction) {
            SQL_INTERNAL_ERROR("Unexpected type %d", spec.kind);
        } else if (spec.setFunction == SQL_SET_COUNT) {
            made->Append(count32);
        } else if (spec.setFunction == SQL_SET_AVG) {
            // The average of whole numbers is REAL as well, and it is NULL when the group has no
            // non-NULL argument.
            made->Append(SQLColumnDescriptor(static_cast<const char *>(nullptr), ZSQL_REAL, 0, 0,
                                             SQLColumnDescriptor::kSchemaKind,
                                             SQLColumnDescriptor::kNullable, 1));
        } else if (spec.setFunction >= SQL_SET_MIN && spec.setFunction <= SQL_SET_SUM) {
            SQLColumnDescriptor a;
            // MIN, MAX and SUM keep the argument's type and length but become nullable: a group
            // whose arguments are all NULL gives NULL even if the argument's own column is
            // declared otherwise.
            spec.expression->GetColumnDescriptor(&a);
            made->Append(SQLColumnDescriptor(static_cast<const char *>(nullptr), a.GetType(),
                                             a.GetLength(), a.IsMultibyte(), a.GetKind(),
                                             SQLColumnDescriptor::kNullable, a.GetDepth()));
        } else {
            SQL_INTERNAL_ERROR("Unexpected type");
        }
    }
    descriptors_ = made.release();
}

const SQLColumnDescriptor *SQLRSGroup::DoGetColumnDescriptor(int column) {
    MakeDescriptors();
    if (column < 0 || column >= descriptors_->Count()) return nullptr;
    return &(*descriptors_)[column];
}

void SQLRSGroup::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    // Group columns are held as plain numbers and not as expressions, so this node itself adds
    // only the references inside the set functions' arguments.
    child_->GetColumnRefs(levelOffset, mode, columnRefs);
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next())
        if (!groupSpecs_->Current()->expression.IsNull())
            groupSpecs_->Current()->expression->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSGroup::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    // Without group columns the one group comes whatever the child gives.
    if (groupColumns_->Count() == 0) return 0;
    // With group columns, no input rows means no groups, so whatever empties the child empties
    // this node as well.
    return child_->RejectsAllOnNullifiedCols(level, nullifiedColumns) != 0;
}

void SQLRSGroup::CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters) {
    child_->CRefs2ParameterRefs(level, columnIds, parameters);
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        SQLRSSCValueExprRefPtr &argument = groupSpecs_->Current()->expression;
        if (argument.IsNull()) continue;
        SQLRSSCValueExpr *replaced = argument->CRefs2ParameterRefs(level, columnIds, parameters);
        // The rewrite can hand back a different expression in place of the argument; the pointer
        // is reseated only in that case.
        if (replaced != argument.Ptr()) argument.Reseat(replaced);
    }
}

// Tells the child which columns and languages are still needed. A null usage means that every
// output is needed in all languages; otherwise outputs missing from the list are skipped, and the
// arguments of their set functions request nothing.
SQLRowSource *SQLRSGroup::Simplify(SQLRSSimplifyInfo *usage) {
    SQLSimplifyTraceIn(this, "SQLRSGroup", usage);
    std::unique_ptr<SQLRSSimplifyInfo> inner(new SQLRSSimplifyInfo());
    const uint64_t all = SQLAllLanguagesMask();
    auto languageMask = [all](int language) {
        // One bit per language: language 3 gives the mask 8. A negative number, or one that does
        // not fit into 64 bits, asks for all languages.
        return language < 0 || language > 63 ? all : (uint64_t(1) << language);
    };
    int column = 0;
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next(), ++column) {
        uint64_t mask = all;
        if (usage != nullptr) {
            ColumnUsage *entry = nullptr;
            try {
                // Find reports a missing column by throwing, which here merely means that the
                // output is not used. The continue below still advances the column number in the
                // loop header.
                entry = usage->Usage()->List()->Find(column);
            } catch (const SkipListExNotExists &) {
            }
            if (entry == nullptr) continue;
            mask = entry->languages;
        }
        const SQLRSGroupSpec &spec = *groupSpecs_->Current();
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
            // A group column with a language needs just that language of the child's column,
            // whatever the usage list says about the output.
            SQLRecordColumnUsage(inner->Usage(), spec.column, languageMask(spec.language), 0);
        } else if (spec.kind == SQLRSGroupSpec::kSetFunction && !spec.expression.IsNull()) {
            SQLSimplifyTreeVisitor visitor(inner->Usage(), mask);
            spec.expression->Accept(&visitor);
        }
    }
    // Group columns are requested even if no output shows them, because they decide which rows
    // belong together.
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next())
        SQLRecordColumnUsage(inner->Usage(), groupColumns_->Current()->column,
                             languageMask(groupColumns_->Current()->language), 0);
    child_ = child_->Simplify(inner.get());
    SQLSimplifyTraceOut(this, "SQLRSGroup", usage);
    return this;
}

SQLRowSource *SQLRSGroup::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *) {
    // Conditions that hold above a group say nothing about its input rows.
    child_ = child_->PushDown(hints, nullptr);
    int accepted = 0;
    // Offers the whole grouping to the child. If the child accepts, this node has no work left and
    // removes itself, so the caller must go on with the returned pointer.
    child_ = child_->PushGroup(groupColumns_, groupSpecs_, &accepted);
    if (!accepted) return this;
    // The child owns both lists now.
    groupColumns_ = nullptr;
    groupSpecs_ = nullptr;
    SQLRowSource *child = child_;
    // Cleared before the delete, or the destructor would destroy the child that is about to be
    // returned. After the delete no member may be touched, hence the local copy.
    child_ = nullptr;
    delete this;
    return child;
}

void SQLRSGroup::OptimizeNode() {
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next())
        if (!groupSpecs_->Current()->expression.IsNull())
            groupSpecs_->Current()->expression->Optimize();
    child_->OptimizeNode();
}

// Splits the condition at its ANDs. A conjunct that reads only plain group columns can go below,
// since all rows of a group share those values and dropping the rows drops exactly that group. For
// groups by a with the condition a > 3 AND COUNT(*) > 1, the first part goes to the child and the
// second comes back in the remainder, which stays null if nothing is left.
SQLRowSource *SQLRSGroup::PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) {
    *remainder = nullptr;
    pSQLRSSCSearchCondList conjuncts;
    condition->AppendConjuncts(&conjuncts);
    auto below = std::make_unique<pSQLRSSCSearchCondList>();
    auto above = std::make_unique<pSQLRSSCSearchCondList>();
    // Each output's child column when it is a group column without a language, else -1.
    std::vector<int> plain;
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        const SQLRSGroupSpec &spec = *groupSpecs_->Current();
        plain.push_back(spec.kind == SQLRSGroupSpec::kGroupColumn && spec.language < 0 ? spec.column
                                                                                       : -1);
    }
    for (int more = conjuncts.First(); more; more = conjuncts.Next()) {
        SQLRSSCSearchCond *c = *conjuncts.Current();
        pSQLRSSCColumnRefList refs;
        c->GetColumnRefs(0, 1, &refs);
        // Without group columns a condition decides whether the one group is returned: it
        // stays above, whatever it reads.
        int qualifies = groupColumns_->Count() > 0;
        for (int r = refs.First(); r && qualifies; r = refs.Next()) {
            const int column = (*refs.Current())->GetColumn();
            // One reference to a set function, to a column in a chosen language or to an unknown
            // number keeps the whole conjunct above. A conjunct without references qualifies: if
            // it is false, no rows arrive and so no groups arise.
            qualifies = column >= 0 && column < static_cast<int>(plain.size()) &&
                        plain[static_cast<size_t>(column)] >= 0;
        }
        if (qualifies) {
            // Below the group the references must use the child's numbering. If output 0 shows
            // child column 4, a reference to 0 becomes a reference to 4.
            for (int r = refs.First(); r; r = refs.Next())
                (*refs.Current())
                    ->SetColumn(plain[static_cast<size_t>((*refs.Current())->GetColumn())]);
            below->Append(c);
        } else {
            above->Append(c);
        }
    }
    // A single conjunct is passed on as it is; only several need an AND around them.
    if (above->Count() == 1) {
        above->First();
        *remainder = *above->Current();
    } else if (above->Count() > 1) {
        *remainder = new SQLRSSCAnd(above.release());
    }
    if (below->Count() == 0) return this;
    SQLRSSCSearchCond *pushed;
    if (below->Count() == 1) {
        below->First();
        pushed = *below->Current();
    } else {
        pushed = new SQLRSSCAnd(below.release());
    }
    SQLRSSCSearchCond *left = nullptr;
    child_ = child_->PushFilter(pushed, &left);
    // What the child does not take is filtered right above it and not returned as remainder,
    // because its references already carry the child's column numbers.
    if (left != nullptr) child_ = new SQLRSFilter(child_, left);
    return this;
}

SQLRowSource *SQLRSGroup::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSGroup::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}

// Takes over a sort by putting the sorted columns first in the group key, so that the map delivers
// the groups in the wanted order. Grouping by (a, b) with a sort on b turns the key into (b, a).
// Returns 1 and takes ownership of sortSpec, or returns 0 with nothing changed and the list left
// to the caller.
int SQLRSGroup::PushSort(SQLSortSpecList *sortSpec, int *nullOrder) {
    std::vector<const SQLRSGroupSpec *> specs;
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next())
        specs.push_back(groupSpecs_->Current());
    // Every key is checked before anything is modified, so a refusal leaves both the node and the
    // caller's list as they were. Only outputs that show a group column can be sorted here,
    // because the map is not ordered by the results of set functions.
    for (int more = sortSpec->First(); more; more = sortSpec->Next()) {
        const SQLSortSpec &key = *sortSpec->Current();
        if (key.column < 0 || key.column >= static_cast<int>(specs.size())) return 0;
        if (specs[static_cast<size_t>(key.column)]->kind != SQLRSGroupSpec::kGroupColumn) return 0;
        // An element of a whole multi-language array is no group value of its own.
        if (key.language >= 0) return 0;
    }
    auto columns = std::make_unique<List<SQLRSGroupCol>>();
    std::vector<int> taken;
    for (int more = sortSpec->First(); more; more = sortSpec->Next()) {
        SQLSortSpec &key = *sortSpec->Current();
        const SQLRSGroupSpec &spec = *specs[static_cast<size_t>(key.column)];
        // One group column is added per sort key, in the same order and even if a key repeats.
        // DoPrepare relies on the k-th sort key belonging to the k-th group column.
        columns->Append(SQLRSGroupCol(spec.column, spec.language));
        taken.push_back(spec.column);
        // From here on the sort keys hold the child's column numbers, no longer output numbers;
        // PushProject renumbers them on that basis.
        key.column = spec.column;
        key.language = spec.language;
    }
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next()) {
        int seen = 0;
        for (int c : taken) seen = seen || c == groupColumns_->Current()->column;
        if (!seen) columns->Append(*groupColumns_->Current());
    }
    delete groupColumns_;
    groupColumns_ = columns.release();
    delete sortSpec_;
    sortSpec_ = sortSpec;
    // Read when DoPrepare creates the Run, so a sort has to be pushed down before the node is
    // prepared.
    nullsAfterData_ = *nullOrder != 1;
    if (*nullOrder == 4) *nullOrder = 2;
    return 1;
}

// A group does not absorb another group above it; the caller keeps both lists.
SQLRowSource *SQLRSGroup::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *accepted) {
    *accepted = 0;
    return this;
}

// Drops the outputs the projection does not use and narrows the child accordingly. The projection
// is not computed here: its list is replaced by plain column references, one per remaining output
// in the new order, carrying the former output numbers so that the caller can map its expressions.
// For three outputs and one element that refers to 2 and then 0, the list becomes references to 2
// and 0, and output 1 disappears.
SQLRowSource *SQLRSGroup::PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) {
    *exact = 0;
    // Must come before the child is narrowed, since the specifications name the child's columns by
    // their present numbers.
    MakeDescriptors();
    const int n = groupSpecs_->Count();
    std::vector<SQLRSGroupSpec> specs;
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next())
        specs.push_back(*groupSpecs_->Current());

    // 1. The outputs used, in the order of the list: an element's first new output takes its
    //    place, further new ones go to the end; an element that uses no new output goes.
    std::vector<int> used(static_cast<size_t>(n), 0);
    std::vector<int> firsts, extras;
    for (int more = projection->First(); more; more = projection->Next()) {
        pSQLRSSCColumnRefList refs;
        (*projection->Current())->GetColumnRefs(0, 1, &refs);
        int placed = 0;
        for (int r = refs.First(); r; r = refs.Next()) {
            const int column = (*refs.Current())->GetColumn();
            if (column < 0 || column >= n) SQL_INTERNAL_ERROR("Unexpected group output %d", column);
            // An output used several times is kept once, at the place of its first use.
            if (used[static_cast<size_t>(column)]) continue;
            used[static_cast<size_t>(column)] = 1;
            (placed ? extras : firsts).push_back(column);
            placed = 1;
        }
    }
    std::vector<int> order(firsts);
    order.insert(order.end(), extras.begin(), extras.end());
    const int countStarOnly = order.empty();

    // 2. The child's projection: each child column the used outputs and the group columns read,
    //    once.
    std::vector<int> childColumns;
    auto need = [&childColumns](int column) {
        for (int c : childColumns)
            if (c == column) return;
        childColumns.push_back(column);
    };
    for (int k : order) {
        const SQLRSGroupSpec &spec = specs[static_cast<size_t>(k)];
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
            need(spec.column);
        } else if (spec.kind == SQLRSGroupSpec::kSetFunction) {
            pSQLRSSCColumnRefList refs;
            spec.expression->GetColumnRefs(0, 1, &refs);
            for (int r = refs.First(); r; r = refs.Next()) need((*refs.Current())->GetColumn());
        } else if (spec.kind != SQLRSGroupSpec::kCountStar) {
            SQL_INTERNAL_ERROR("Unexpected type %d", spec.kind);
        }
    }
    // Group columns stay in the child's projection even when no output shows them; without them
    // the rows could not be told apart.
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next())
        need(groupColumns_->Current()->column);
    SQLRSSCValueExprRefPtrList childList;
    for (int c : childColumns) {
        const SQLColumnDescriptor *d = child_->GetColumnDescriptor(c);
        if (d == nullptr) SQL_INTERNAL_ERROR("Unexpected group column %d", c);
        SQLRSSCValueExprRefPtr ref;
        ref.New(new SQLRSSCColumnRef(*d, 0, c));
        childList.Append(ref);
    }
    int childExact = 0;
    child_ = child_->PushProject(&childList, &childExact);
    // Each child column's new number: the position of the first plain reference to it.
    std::vector<int> renumbered(childColumns.size(), -1);
    int position = 0;
    for (int more = childList.First(); more; more = childList.Next(), ++position) {
        SQLRSSCValueExpr *e = childList.Current()->Ptr();
        if (!e->IsColumnRef() || static_cast<SQLRSSCColumnRef *>(e)->GetLevel() != 0) continue;
        const int column = static_cast<SQLRSSCColumnRef *>(e)->GetColumn();
        for (size_t i = 0; i < childColumns.size(); ++i)
            if (childColumns[i] == column && renumbered[i] < 0) renumbered[i] = position;
    }
    auto newNumber = [&](int column) {
        for (size_t i = 0; i < childColumns.size(); ++i)
            if (childColumns[i] == column) {
                // A column that was requested but not returned by the child as a plain reference
                // leaves the loop and ends in the error below.
                if (renumbered[i] < 0) break;
                return renumbered[i];
            }
        SQL_INTERNAL_ERROR("Unexpected group column %d", column);
    };

    // 3. The specifications in the order of the list, renumbered onto the child's new columns;
    //    the descriptors move with them.
    auto newSpecs = std::make_unique<List<SQLRSGroupSpec>>();
    auto newDescriptors = std::make_unique<Array<SQLColumnDescriptor>>(
        order.empty() ? 1 : static_cast<int>(order.size()));
    for (int k : order) {
        SQLRSGroupSpec spec = specs[static_cast<size_t>(k)];
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
            spec.column = newNumber(spec.column);
        } else if (spec.kind == SQLRSGroupSpec::kSetFunction) {
            pSQLRSSCColumnRefList refs;
            spec.expression->GetColumnRefs(0, 1, &refs);
            // All new numbers are worked out before any reference is changed, so a reference that
            // is listed twice is still translated from its old number.
            std::vector<int> numbers;
            for (int r = refs.First(); r; r = refs.Next())
                numbers.push_back(newNumber((*refs.Current())->GetColumn()));
            size_t i = 0;
            for (int r = refs.First(); r; r = refs.Next())
                (*refs.Current())->SetColumn(numbers[i++]);
        }
        newSpecs->Append(spec);
        newDescriptors->Append((*descriptors_)[k]);
    }
    // 4. No output used: one COUNT(*) stays.
    if (countStarOnly) {
        // The node must still deliver one row per group when nobody reads a value, so a counter
        // that needs no argument stands in for the outputs.
        newSpecs->Append(SQLRSGroupSpec());
        newDescriptors->Append(SQLColumnDescriptor(static_cast<const char *>(nullptr), ZSQL_INTEGER,
                                                   0, 0, SQLColumnDescriptor::kSchemaKind,
                                                   SQLColumnDescriptor::kNotNullable, 1));
    }
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next())
        groupColumns_->Current()->column = newNumber(groupColumns_->Current()->column);
    // The sort keys have held child column numbers since PushSort, so they move together with the
    // group columns.
    if (sortSpec_ != nullptr)
        for (int more = sortSpec_->First(); more; more = sortSpec_->Next())
            sortSpec_->Current()->column = newNumber(sortSpec_->Current()->column);

    // The list: column references to the outputs by their former numbers.
    for (int more = projection->First(); more; more = projection->Next())
        projection->RemoveCurrent();
    projection->First();
    // Added only now, since an earlier entry would have carried the specification of the former
    // output 0 along. The list then refers to the new counter by the number 0.
    if (countStarOnly) order.push_back(0);
    for (size_t k = 0; k < order.size(); ++k) {
        SQLRSSCValueExprRefPtr ref;
        ref.New(new SQLRSSCColumnRef((*newDescriptors)[static_cast<int>(k)], 0, order[k]));
        projection->Append(ref);
    }
    // The old specifications and descriptors are replaced only here, after everything that is read
    // from them has been copied.
    delete groupSpecs_;
    groupSpecs_ = newSpecs.release();
    delete descriptors_;
    descriptors_ = newDescriptors.release();
    return this;
}

SQLRowSource *SQLRSGroup::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                      pSQLRSSCSearchCondList *, int *combined) {
    int count = 0;
    // No conditions are passed down, because those above a group do not apply to its input rows.
    // The child's own table count is dropped: a combined child counts as one table for the caller,
    // and otherwise tableCount is left alone.
    child_ = child_->CombineJoin(instance, &count, nullptr, combined);
    if (*combined) *tableCount = 1;
    return this;
}

SQLRowSource *SQLRSGroup::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    List<SQLRSGroupCol> *columns = nullptr;
    List<SQLRSGroupSpec> *specs = nullptr;
    try {
        columns = new List<SQLRSGroupCol>(*groupColumns_);
        specs = new List<SQLRSGroupSpec>();
        for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
            SQLRSGroupSpec spec = *groupSpecs_->Current();
            // The copied specification needs an argument of its own, since binding and renumbering
            // work on the expression itself and would otherwise reach into the original node.
            if (!spec.expression.IsNull()) spec.expression.New(spec.expression->Clone(context));
            specs->Append(spec);
        }
        return new SQLRSGroup(child, columns, specs);
    } catch (...) {
        // Until the new node exists, nothing else owns these three, so a failure on the way has to
        // release them here.
        delete specs;
        delete columns;
        delete child;
        throw;
    }
}

// May be called repeatedly; each call first discards the previous run and its language
// expressions. The new Run is built in a local pointer and becomes run_ only when complete, so a
// failure leaves the node unprepared and not half prepared.
void SQLRSGroup::DoPrepare(SQLRSPrepareContext *context) {
    FreeRun();
    for (int i = 0; i < languageExpressions_.Count(); ++i) delete languageExpressions_[i];
    languageExpressions_.Clear();
    const int n = groupSpecs_->Count();
    outputs_ = new SQLValueStore[n > 0 ? n : 1];
    auto run = std::make_unique<Run>(nullsAfterData_);
    try {
        // Everything that ties itself to the child's value stores happens inside this callback:
        // the set functions' arguments, the language expressions and the addresses of plain group
        // columns.
        context->BindOverInput(child_, [&](SQLRSPrepareContext *c) {
            MakeDescriptors();
            // The slots, in specification order: AVG takes a REAL sum and a count.
            std::vector<GroupSlot> &slots = run->slots;
            std::vector<SQLColumnDescriptor> slotDescriptors;
            const SQLColumnDescriptor count32(static_cast<const char *>(nullptr), ZSQL_INTEGER, 0,
                                              0, SQLColumnDescriptor::kSchemaKind,
                                              SQLColumnDescriptor::kNotNullable, 1);
            // For the specifications (a, AVG(b), COUNT(*)) this gives slot 0 for the sum, slot 1
            // for the count behind the average and slot 2 for COUNT(*). The group column takes no
            // slot.
            for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
                SQLRSGroupSpec &spec = *groupSpecs_->Current();
                if (spec.kind == SQLRSGroupSpec::kGroupColumn) continue;
                if (spec.kind == SQLRSGroupSpec::kCountStar) {
                    slots.push_back(GroupSlot{kCountStarSlot, nullptr});
                    slotDescriptors.push_back(count32);
                    continue;
                }
                if (spec.kind != SQLRSGroupSpec::kSetFunction)
                    SQL_INTERNAL_ERROR("Unexpected type %d", spec.kind);
                if (spec.setFunction < SQL_SET_MIN || spec.setFunction > SQL_SET_COUNT)
                    SQL_INTERNAL_ERROR("Unexpected type");
                SQLValueStore *argument = spec.expression->Bind(c);
                run->arguments.push_back(spec.expression.Ptr());
                SQLColumnDescriptor a;
                spec.expression->GetColumnDescriptor(&a);
                // Nullable whatever the argument says, because these slots are NULL until the
                // first non-NULL argument arrives.
                const SQLColumnDescriptor nullable(static_cast<const char *>(nullptr), a.GetType(),
                                                   a.GetLength(), a.IsMultibyte(), a.GetKind(),
                                                   SQLColumnDescriptor::kNullable, a.GetDepth());
                switch (spec.setFunction) {
                    case SQL_SET_AVG:
                        slots.push_back(GroupSlot{kAvgSumSlot, argument});
                        slotDescriptors.push_back(SQLColumnDescriptor(
                            static_cast<const char *>(nullptr), ZSQL_REAL, 0, 0,
                            SQLColumnDescriptor::kSchemaKind, SQLColumnDescriptor::kNullable, 1));
                        // The divisor is a COUNT of the argument and not of the rows, so that it
                        // skips the same NULLs as the sum.
                        slots.push_back(GroupSlot{SQL_SET_COUNT, argument});
                        slotDescriptors.push_back(count32);
                        break;
                    case SQL_SET_COUNT:
                        slots.push_back(GroupSlot{SQL_SET_COUNT, argument});
                        slotDescriptors.push_back(count32);
                        break;
                    default:
                        slots.push_back(GroupSlot{spec.setFunction, argument});
                        slotDescriptors.push_back(nullable);
                        break;
                }
            }
            const int s = static_cast<int>(slots.size());
            run->slotCount = s;
            run->initial = new SQLValueStore[s > 0 ? s : 1];
            run->scratch = new SQLValueStore[s > 0 ? s : 1];
            run->slotDescriptors = new SQLColumnDescriptor[s > 0 ? s : 1];
            for (int i = 0; i < s; ++i) {
                run->slotDescriptors[i] = slotDescriptors[static_cast<size_t>(i)];
                SQLValueStore &start = run->initial[i];
                if (slots[static_cast<size_t>(i)].function == SQL_SET_COUNT ||
                    slots[static_cast<size_t>(i)].function == kCountStarSlot) {
                    start.SetInteger(0);
                } else {
                    // The type is set before the NULL, so that a group without any non-NULL
                    // argument still gives a NULL of the right type.
                    start.SetType(slotDescriptors[static_cast<size_t>(i)].GetType());
                    start.SetNull();
                }
                run->scratchStores.push_back(&run->scratch[i]);
            }

            // The group columns: where each row's value is, and how it is described.
            const int g = groupColumns_->Count();
            run->groupCount = g;
            run->keyDescriptors = new SQLColumnDescriptor[g > 0 ? g : 1];
            int i = 0;
            for (int more = groupColumns_->First(); more; more = groupColumns_->Next(), ++i) {
                const SQLRSGroupCol &column = *groupColumns_->Current();
                const SQLColumnDescriptor *d = child_->GetColumnDescriptor(column.column);
                if (d == nullptr) SQL_INTERNAL_ERROR("Unexpected group column %d", column.column);
                if (column.language < 0) {
                    // The child's store is used directly: after each Fetch it already holds the
                    // key of the current row, without a copy.
                    run->keyStores.push_back(child_->GetValueStoreAddr(column.column));
                    run->keyDescriptors[i] = *d;
                } else {
                    auto *text = new SQLRSSCMLOneLang(column.language);
                    // Put into the member list before it is bound, so that it is released by the
                    // next DoPrepare or the destructor even if the steps after this fail.
                    languageExpressions_.Append(text);
                    text->AddArgument(new SQLRSSCColumnRef(*d, 0, column.column));
                    run->keyStores.push_back(text->Bind(c));
                    run->keyDescriptors[i] =
                        SQLColumnDescriptor(d->GetName(), ZSQL_STRING, d->GetLength(),
                                            d->IsMultibyte(), d->GetKind(), d->GetNullability(), 1);
                }
                // PushSort placed the sorted columns first, so sort key number i describes group
                // column i. With a descending sort on b and the key (b, a), the flags become 1 and
                // 0.
                int descending = 0, k = 0;
                if (sortSpec_ != nullptr)
                    for (int key = sortSpec_->First(); key; key = sortSpec_->Next(), ++k)
                        if (k == i) descending = sortSpec_->Current()->descending == 1;
                run->descending.push_back(descending);
            }
        });

        // Each output that copies a group column shows that column's value.
        for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
            const SQLRSGroupSpec &spec = *groupSpecs_->Current();
            // Stays -1 for set functions, which DoFetch fills from the slots. For group columns
            // (5, 3), an output that shows column 3 gets source 1; the language has to match as
            // well.
            int source = -1;
            if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
                int i = 0;
                for (int c = groupColumns_->First(); c && source < 0;
                     c = groupColumns_->Next(), ++i)
                    if (groupColumns_->Current()->column == spec.column &&
                        groupColumns_->Current()->language == spec.language)
                        source = i;
                if (source < 0) SQL_INTERNAL_ERROR("Unexpected group column %d", spec.column);
            }
            run->sources.push_back(source);
        }
        const int g = run->groupCount, s = run->slotCount;
        SQLColumnDescriptor **keys = new SQLColumnDescriptor *[g > 0 ? g : 1];
        for (int i = 0; i < g; ++i) keys[i] = &run->keyDescriptors[i];
        run->keyBuffer = new SQLVSBuffer(g, keys);
        run->keyCopy.reset(new SQLValueStore[g > 0 ? g : 1]);
        SQLColumnDescriptor **slots = new SQLColumnDescriptor *[s > 0 ? s : 1];
        for (int i = 0; i < s; ++i) slots[i] = &run->slotDescriptors[i];
        run->aggregateBuffer = new SQLVSBuffer(s, slots);
        // Without group columns there is exactly one group, which needs neither the map nor the
        // buffers.
        if (g == 0) run->single = new SQLValueStore[s > 0 ? s : 1];
    } catch (...) {
        FreeRun();
        throw;
    }
    run_ = run.release();
}

SQLValueStore *SQLRSGroup::DoGetValueStoreAddr(int column) {
    // DoFetch overwrites these stores in place, so an address taken once stays good until the next
    // DoPrepare or the end of the node.
    return &outputs_[column];
}

void SQLRSGroup::DoExec() {
    // Reading the input is put off until the first DoFetch. Build adds to whatever the map holds,
    // so the groups of an earlier execution must have been emptied by DoBreak.
    buildPending_ = 1;
    child_->Exec();
}

namespace {

// Updates the slots of one group with the current row (the arguments evaluated).
void UpdateSlots(const std::vector<GroupSlot> &slots, SQLValueStore *values) {
    for (size_t i = 0; i < slots.size(); ++i) {
        const GroupSlot &slot = slots[i];
        SQLValueStore &value = values[i];
        if (slot.function == kCountStarSlot) {
            value.SetInteger(value.GetInteger() + 1);
            continue;
        }
        const SQLValueStore &argument = *slot.argument;
        // NULL arguments count for no set function except COUNT(*), which was handled above. For
        // the arguments 4, NULL and 6, COUNT(*) gives 3, COUNT gives 2 and the sum behind AVG
        // gives 10.
        if (argument.IsNull()) continue;
        switch (slot.function) {
            case SQL_SET_COUNT:
                value.SetInteger(value.GetInteger() + 1);
                break;
            case kAvgSumSlot:
                // The first argument replaces the NULL, since adding to it would have no number to
                // start from.
                value.SetReal(value.IsNull() ? AsDouble(argument)
                                             : value.GetReal() + AsDouble(argument));
                break;
            case SQL_SET_MIN:
                // The comparison is strict, so of several values that compare equal the first one
                // met stays; this can show with texts that differ only by trailing blanks. MAX
                // works the same way.
                if (value.IsNull() ||
                    SQLValueStore::Compare(argument, value, SQL_COMP_LT) == SQL_TRUE)
                    value.Copy(argument);
                break;
            case SQL_SET_MAX:
                if (value.IsNull() ||
                    SQLValueStore::Compare(argument, value, SQL_COMP_GT) == SQL_TRUE)
                    value.Copy(argument);
                break;
            case SQL_SET_SUM:
                // The first value is copied, not added to a zero, so the sum takes over the
                // argument's type.
                if (value.IsNull())
                    value.Copy(argument);
                else
                    AddValueStores(value, argument, value);
                break;
            default:
                SQL_INTERNAL_ERROR("Unexpected set funcion (AVG) in group buffer");
        }
    }
}

}  // namespace

// Reads the whole input and leaves one entry per group in the map, or the finished slots in
// run.single when there are no group columns.
void SQLRSGroup::Build() {
    Run &run = *run_;
    const int g = run.groupCount, s = run.slotCount;
    // The single group exists before any row is read, which is why an empty input still gives a
    // result row.
    if (g == 0)
        for (int i = 0; i < s; ++i) run.single[i].Copy(run.initial[i]);
    while (child_->Fetch() == 1) {
        // These must run before KeyOf and any search, because the key stores of columns with a
        // language point at their results.
        for (int i = 0; i < languageExpressions_.Count(); ++i) languageExpressions_[i]->Evaluate();
        for (SQLRSSCValueExpr *argument : run.arguments) argument->Evaluate();
        if (g == 0) {
            UpdateSlots(run.slots, run.single);
            continue;
        }
        // The null address marks the current input row, so CompareKeys reads the key stores and no
        // row has to be built just to search.
        const Run::Key probe = run.KeyOf(SQLVSBufferId::Values(nullptr));
        // With one group column, every group whose value is a whole number is also entered in
        // byValue, so a miss there already proves that the group is new. NULLs and other types are
        // searched in the map.
        const int hashed = g == 1 && probe.hasFirst;
        const SQLVSBufferId *found = hashed ? run.byValue.Find(probe.first) : run.map.Lookup(probe);
        if (found != nullptr) {
            // Without set functions, finding the group is all there is to do, and its entry holds
            // no row of slots to update.
            if (s == 0) continue;
            // A row kept in memory is updated through its address; a row of the buffer has to be
            // requested for update.
            SQLValueStore *values = found->GetKind() == SQLVSBufferId::kValueArray
                                        ? found->GetValues()
                                        : run.aggregateBuffer->GetRowForUpdate(*found);
            UpdateSlots(run.slots, values);
            continue;
        }
        // A new group.
        for (int i = 0; i < s; ++i) run.scratch[i].Copy(run.initial[i]);
        UpdateSlots(run.slots, run.scratch);
        SQLVSBufferId key, value;
        // Keep returns one array with the g keys followed by the s slots, so the slots start at
        // row + g. If it returns null, keys and slots go to their separate buffers, and either
        // kind of id can be told apart later by GetKind.
        if (SQLValueStore *row =
                run.memory.Keep(run.keyStores.data(), g, run.scratchStores.data(), s)) {
            key = SQLVSBufferId::Values(row);
            if (s > 0) value = SQLVSBufferId::Values(row + g);
        } else {
            key = run.keyBuffer->AppendRow(run.keyStores.data());
            if (s > 0) value = run.aggregateBuffer->AppendRow(run.scratch);
        }
        // While the map looks for the place of the new key, CompareKeys recognises it by this id
        // and reads the key stores, which still hold the same values. It is reset right after the
        // insertion, since the stores change with the next row.
        run.inserting = key;
        run.map.Insert(Run::Key{key, probe.first, probe.hasFirst}, value);
        run.inserting = SQLVSBufferId();
        if (hashed) run.byValue.Add(probe.first, value);
    }
}

// The first call after DoExec builds all groups and delivers the first one; each later call moves
// the cursor on by one group. Returns 1 with outputs_ filled, or 0 at the end.
int SQLRSGroup::DoFetch() {
    Run &run = *run_;
    if (buildPending_) {
        Build();
        buildPending_ = 0;
        run.singleDelivered = 0;
        run.cursor.reset(new Run::Map::Iterator(run.map));
        // With group columns an empty input gives no row. Without them the code goes on and
        // delivers the one group, with counts of 0 and NULL for the other set functions.
        if (run.groupCount > 0 && !run.cursor->First()) return 0;
    } else if (run.groupCount == 0) {
        run.singleDelivered = 1;
        return 0;
    } else if (run.cursor == nullptr || !run.cursor->Next()) {
        // Past the last group the walk stays ended until Break.
        run.cursor.reset();
        return 0;
    }
    const SQLValueStore *slots = run.single;
    if (run.groupCount > 0) {
        const SQLVSBufferId &key = run.cursor->Key()->row;
        const SQLValueStore *keys = key.GetKind() == SQLVSBufferId::kValueArray
                                        ? key.GetValues()
                                        : run.keyBuffer->GetRow(key);
        // Only outputs that show a group column are filled here; the loop over the specifications
        // below fills the others.
        for (size_t k = 0; k < run.sources.size(); ++k)
            if (run.sources[k] >= 0) outputs_[k].Copy(keys[run.sources[k]]);
        const SQLVSBufferId &value = *run.cursor->Value();
        if (run.slotCount > 0)
            slots = value.GetKind() == SQLVSBufferId::kValueArray
                        ? value.GetValues()
                        : run.aggregateBuffer->GetRow(value);
    }
    // slot runs over the aggregate slots and k over the outputs. They drift apart because group
    // columns take no slot and AVG takes two, so this walk must follow the order in which
    // DoPrepare laid the slots out.
    int slot = 0, k = 0;
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next(), ++k) {
        const SQLRSGroupSpec &spec = *groupSpecs_->Current();
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) continue;
        if (spec.kind == SQLRSGroupSpec::kSetFunction && spec.setFunction == SQL_SET_AVG) {
            const SQLValueStore &sum = slots[slot], &count = slots[slot + 1];
            slot += 2;
            // With no non-NULL argument there is nothing to divide by, and the average is NULL.
            // Otherwise a sum of 10 and a count of 2 give 5.
            if (sum.IsNull() || count.GetInteger() == 0) {
                outputs_[k].SetType(ZSQL_REAL);
                outputs_[k].SetNull();
            } else {
                outputs_[k].SetReal(sum.GetReal() / static_cast<double>(count.GetInteger()));
            }
            continue;
        }
        outputs_[k].Copy(slots[slot++]);
    }
    return 1;
}

int SQLRSGroup::DoBreak() {
    if (run_ != nullptr) {
        // The cursor walks the map, and the map's keys and values point into the row memory and
        // the buffers, so they are cleared in that order. The Run with its bindings stays for the
        // next DoExec.
        run_->cursor.reset();
        run_->byValue.Clear();
        run_->map.Clear();
        run_->memory.Clear();
        run_->keyBuffer->Clear();
        run_->aggregateBuffer->Clear();
    }
    // A DoFetch after this neither builds nor finds a cursor, so it returns 0 until DoExec is
    // called again.
    buildPending_ = 0;
    for (int i = 0; i < languageExpressions_.Count(); ++i) languageExpressions_[i]->Reset();
    return child_->Break();
}

void SQLRSGroup::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSGroup");
    trace << "Group Columns:";
    trace.EndLine();
    for (int more = groupColumns_->First(); more; more = groupColumns_->Next()) {
        groupColumns_->Current()->Print();
        trace.EndLine();
    }
    // Present only after PushSort has succeeded; the keys are then printed with the child's column
    // numbers.
    if (sortSpec_ != nullptr) {
        trace << "Sort Column Ids:";
        trace.EndLine();
        for (int more = sortSpec_->First(); more; more = sortSpec_->Next()) {
            sortSpec_->Current()->Print();
            trace.EndLine();
        }
        trace << "Sorts NULLs after data: ";
        trace.WriteBool(nullsAfterData_);
        trace.EndLine();
    }
    trace << "Group Specifications:";
    trace.EndLine();
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        groupSpecs_->Current()->Print();
        PrintNewLine();
    }
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSGroup::DoAccept(SQLVisitor *visitor) {
    // The child is visited before the arguments, which refer to its columns, and this node comes
    // last. One row source is then popped and the group pushed, so that a visitor keeping a stack
    // finds the group in the place of its child.
    child_->Accept(visitor);
    for (int more = groupSpecs_->First(); more; more = groupSpecs_->Next()) {
        SQLRSGroupSpec *spec = groupSpecs_->Current();
        if (spec->kind == SQLRSGroupSpec::kSetFunction && !spec->expression.IsNull())
            spec->expression->Accept(visitor);
    }
    visitor->VisitGroup(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
