#include "db/lib/sql/RowSource/SQLRSSort.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"

namespace {

// The order of two non-array values: 0 equal, -1 less, +1 otherwise (an unknown outcome counts
// as greater).
int CompareValues(const SQLValueStore &a, const SQLValueStore &b) {
    if (a.GetType() == b.GetType()) {
        // The common exact types directly (as Compare orders them).
        switch (a.GetType()) {
            case ZSQL_INTEGER:
            case ZSQL_DATE:
                return a.GetInteger() < b.GetInteger() ? -1 : (a.GetInteger() > b.GetInteger());
            case ZSQL_TIMESTAMP:
                return a.GetTimestamp() < b.GetTimestamp() ? -1
                                                           : (a.GetTimestamp() > b.GetTimestamp());
            default:
                break;
        }
    }
    if (SQLValueStore::Compare(a, b, SQL_COMP_EQ) == 2) return 0;
    if (SQLValueStore::Compare(a, b, SQL_COMP_LT) == 2) return -1;
    return 1;
}

// The text of an array element as a STRING in `out`: an ML STRING loses its language code; a
// NULL element gives a NULL STRING.
void ElementText(const SQLValueStore &element, SQLValueStore &out) {
    if (element.IsNull()) {
        out.SetType(ZSQL_STRING);
        out.SetNull();
    } else if (element.GetType() == ZSQL_ML_STRING || element.GetType() == ZSQL_STRING) {
        out.SetString(element.GetLength(), element.GetString());
    } else {
        out.Copy(element);
    }
}

// Two values in the order of one key, before the direction is applied.
int CompareKey(const SQLValueStore &a, const SQLValueStore &b, int language, int nullsAfter);

// Arrays element by element (a NULL element as in the key order); the shorter array first when
// one is a prefix of the other. Never reads past either array.
int CompareArrays(const SQLValueStore &a, const SQLValueStore &b, int nullsAfter) {
    const int na = a.IsArray() ? a.GetCount() : 1;
    const int nb = b.IsArray() ? b.GetCount() : 1;
    const int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i) {
        const SQLValueStore &ea = a.IsArray() ? a.GetElement(i) : a;
        const SQLValueStore &eb = b.IsArray() ? b.GetElement(i) : b;
        const int r = CompareKey(ea, eb, -1, nullsAfter);
        if (r != 0) return r;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

int CompareKey(const SQLValueStore &a, const SQLValueStore &b, int language, int nullsAfter) {
    if (a.IsNull() && b.IsNull()) return 0;
    if (b.IsNull()) return nullsAfter ? -1 : 1;
    if (a.IsNull()) return nullsAfter ? 1 : -1;
    if (a.IsArray() || b.IsArray()) {
        const int inA = a.IsArray() && language >= 0 && language < a.GetCount();
        const int inB = b.IsArray() && language >= 0 && language < b.GetCount();
        if (!inA || !inB) return CompareArrays(a, b, nullsAfter);
        thread_local SQLValueStore textA, textB;
        ElementText(a.GetElement(language), textA);
        ElementText(b.GetElement(language), textB);
        return CompareKey(textA, textB, -1, nullsAfter);
    }
    if (a.GetType() == ZSQL_ML_STRING || b.GetType() == ZSQL_ML_STRING) {
        // Multi-language texts compare by their text, as the elements of a language key do.
        thread_local SQLValueStore textA, textB;
        ElementText(a, textA);
        ElementText(b, textB);
        return CompareValues(textA, textB);
    }
    return CompareValues(a, b);
}

int CompareKeyRows(const SQLVSBufferId &a, const SQLVSBufferId &bKey,
                   const SQLRSSort::KeyContext *context, int fromKey = 0) {
    // The buffer keeps at least two rows in memory: the second load leaves the first in place.
    SQLValueStore *rowA =
        a.GetKind() == SQLVSBufferId::kValueArray ? a.GetValues() : context->keys->GetRow(a);
    SQLValueStore *rowB = bKey.GetKind() == SQLVSBufferId::kValueArray
                              ? bKey.GetValues()
                              : context->keys->GetRow(bKey);
    for (int i = fromKey; i < context->count; ++i) {
        const SQLSortSpec &spec = context->specs[i];
        int r = CompareKey(rowA[i], rowB[i], spec.language, context->nullsAfterData);
        if (spec.descending == 1) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

// The order of two index entries: the first keys directly when both carry them, else the rows.
int CompareEntries(const SQLRSSort::Entry &a, const SQLRSSort::Entry &b,
                   const SQLRSSort::KeyContext *context) {
    if (a.hasFirst && b.hasFirst) {
        if (a.first != b.first) {
            const int r = a.first < b.first ? -1 : 1;
            return context->specs[0].descending == 1 ? -r : r;
        }
        // Equal first keys: the rows decide from the second key on.
        return context->count > 1 ? CompareKeyRows(a.key, b.key, context, 1) : 0;
    }
    return CompareKeyRows(a.key, b.key, context);
}

// The first key as an integer, when it is a non-NULL INTEGER, DATE or TIMESTAMP.
int FirstKey(const SQLValueStore &value, int64_t *out) {
    if (value.IsArray() || value.IsNull()) return 0;
    switch (value.GetType()) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
            *out = value.GetInteger();
            return 1;
        case ZSQL_TIMESTAMP:
            *out = value.GetTimestamp();
            return 1;
        default:
            return 0;
    }
}

// A new[] array of `n` descriptor pointers for a buffer.
SQLColumnDescriptor **Descriptors(int n) {
    return new SQLColumnDescriptor *[n > 0 ? n : 1];
}

}  // namespace

void SQLSortSpec::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SortSpec(" << column << ",";
    if (language >= 0) trace << "language=" << language << ",";
    trace << (descending == 1 ? "DESCENDING" : "ASCENDING") << ")";
}

SQLRSSort::SQLRSSort(SQLRowSource *child, SQLSortSpecList *sortSpec, int nullsAfterData)
    : child_(child), sortSpec_(sortSpec), nullsAfterData_(nullsAfterData) {
    // A key on a column that an earlier key sorts by already is dropped.
    std::unordered_set<int> seen;
    for (int more = sortSpec_->First(); more; more = sortSpec_->Next())
        if (!seen.insert(sortSpec_->Current()->column).second) sortSpec_->RemoveCurrent();
    sortSpec_->First();
}

SQLRSSort::~SQLRSSort() {
    FreeRun();
    delete child_;
    delete sortSpec_;
}

void SQLRSSort::FreeRun() {
    std::vector<Entry>().swap(index_);
    position_ = -1;
    memory_.Clear();
    delete keyBuffer_;
    keyBuffer_ = nullptr;
    delete otherBuffer_;
    otherBuffer_ = nullptr;
    delete[] keyColumns_;
    keyColumns_ = nullptr;
    delete[] keySources_;
    keySources_ = nullptr;
    delete[] otherColumns_;
    otherColumns_ = nullptr;
    delete[] otherSources_;
    otherSources_ = nullptr;
    delete[] specs_;
    specs_ = nullptr;
    delete[] values_;
    values_ = nullptr;
    otherCount_ = 0;
}

SQLRowSource *SQLRSSort::Simplify(SQLRSSimplifyInfo *usage) {
    SQLSimplifyTraceIn(this, "SQLRSSort", usage);
    child_ = child_->Simplify(usage);
    SQLSimplifyTraceOut(this, "SQLRSSort", usage);
    return this;
}

SQLRowSource *SQLRSSort::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    child_ = child_->PushDown(hints, pending);
    int nullOrder = 4;
    if (!child_->PushSort(sortSpec_, &nullOrder)) return this;
    // The child owns the key list now.
    sortSpec_ = nullptr;
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

void SQLRSSort::DoPrepare(SQLRSPrepareContext *context) {
    child_->Prepare(context);
    FreeRun();
    try {
        columnCount_ = child_->GetNumCols();
        values_ = new SQLValueStore[columnCount_ > 0 ? columnCount_ : 1];
        const int k = sortSpec_->Count();
        int *other = new int[columnCount_ > 0 ? columnCount_ : 1];
        for (int i = 0; i < columnCount_; ++i) other[i] = 1;
        try {
            specs_ = new SQLSortSpec[k > 0 ? k : 1];
            keyColumns_ = new int32_t[k > 0 ? k : 1];
            keySources_ = new SQLValueStore *[k > 0 ? k : 1];
            SQLColumnDescriptor **keyDescriptors = Descriptors(k);
            int i = 0;
            for (int more = sortSpec_->First(); more; more = sortSpec_->Next(), ++i) {
                const SQLSortSpec &spec = *sortSpec_->Current();
                if (spec.column < 0 || spec.column >= columnCount_) {
                    delete[] keyDescriptors;
                    throw SQLException("QP000", 215, "SQLRSSort: sort column out of range");
                }
                specs_[i] = spec;
                keyColumns_[i] = spec.column;
                keySources_[i] = child_->GetValueStoreAddr(spec.column);
                keyDescriptors[i] =
                    const_cast<SQLColumnDescriptor *>(child_->GetColumnDescriptor(spec.column));
                other[spec.column] = 0;
            }
            keyBuffer_ = new SQLVSBuffer(k, keyDescriptors);
            otherCount_ = columnCount_ - k;
            if (otherCount_ > 0) {
                otherColumns_ = new int32_t[otherCount_];
                otherSources_ = new SQLValueStore *[otherCount_];
                SQLColumnDescriptor **otherDescriptors = Descriptors(otherCount_);
                int j = 0;
                for (int c = 0; c < columnCount_; ++c) {
                    if (!other[c]) continue;
                    otherColumns_[j] = c;
                    otherSources_[j] = child_->GetValueStoreAddr(c);
                    otherDescriptors[j] =
                        const_cast<SQLColumnDescriptor *>(child_->GetColumnDescriptor(c));
                    ++j;
                }
                otherBuffer_ = new SQLVSBuffer(otherCount_, otherDescriptors);
            }
        } catch (...) {
            delete[] other;
            throw;
        }
        delete[] other;
        context_ = KeyContext{keyBuffer_, specs_, k, nullsAfterData_};
        position_ = -1;
    } catch (...) {
        FreeRun();
        throw;
    }
}

SQLValueStore *SQLRSSort::DoGetValueStoreAddr(int column) {
    return &values_[column];
}

int SQLRSSort::KeysSpilled() const {
    return keyBuffer_ != nullptr && keyBuffer_->IsSpilled();
}

void SQLRSSort::DoExec() {
    drainPending_ = 1;
    child_->Exec();
}

int SQLRSSort::DoFetch() {
    if (drainPending_) {
        while (child_->Fetch() == 1) {
            Entry entry{SQLVSBufferId(), SQLVSBufferId(1, 0), 0, 0};
            if (SQLValueStore *row =
                    memory_.Keep(keySources_, context_.count, otherSources_, otherCount_)) {
                entry.key = SQLVSBufferId::Values(row);
                if (otherBuffer_ != nullptr)
                    entry.other = SQLVSBufferId::Values(row + context_.count);
            } else {
                entry.key = keyBuffer_->AppendRow(keySources_);
                if (otherBuffer_ != nullptr) entry.other = otherBuffer_->AppendRow(otherSources_);
            }
            if (context_.count > 0 && specs_[0].language < 0)
                entry.hasFirst = FirstKey(*keySources_[0], &entry.first);
            index_.push_back(entry);
        }
        const KeyContext *context = &context_;
        std::stable_sort(index_.begin(), index_.end(), [context](const Entry &a, const Entry &b) {
            return CompareEntries(a, b, context) < 0;
        });
        drainPending_ = 0;
        position_ = index_.empty() ? -1 : 0;
    } else {
        // Past the last row (or before any drain) the walk stays ended until Break.
        if (position_ >= 0 && position_ + 1 < static_cast<int64_t>(index_.size()))
            ++position_;
        else
            position_ = -1;
    }
    if (position_ < 0) return 0;
    const Entry &entry = index_[static_cast<size_t>(position_)];
    SQLValueStore *keys = keyBuffer_->GetRow(entry.key);
    for (int i = 0; i < context_.count; ++i) values_[keyColumns_[i]].Copy(keys[i]);
    if (otherBuffer_ != nullptr) {
        SQLValueStore *others = otherBuffer_->GetRow(entry.other);
        for (int i = 0; i < otherCount_; ++i) values_[otherColumns_[i]].Copy(others[i]);
    }
    return 1;
}

int SQLRSSort::DoBreak() {
    std::vector<Entry>().swap(index_);
    position_ = -1;
    if (keyBuffer_ != nullptr) keyBuffer_->Clear();
    if (otherBuffer_ != nullptr) otherBuffer_->Clear();
    memory_.Clear();
    drainPending_ = 0;
    return child_->Break();
}

SQLRowSource *SQLRSSort::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSSort::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSSort::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSSort::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSSort::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSSort::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
SQLRowSource *SQLRSSort::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}

SQLRowSource *SQLRSSort::DoClone(SQLCloneContext *) {
    throw SQLException("QP000", 215, "Unexpected message SQLRSSort::DoClone");
}

void SQLRSSort::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSSort");
    for (int more = sortSpec_->First(); more; more = sortSpec_->Next()) {
        sortSpec_->Current()->Print();
        trace.EndLine();
    }
    trace << "Sorts NULLs after data: ";
    trace.WriteBool(nullsAfterData_);
    trace.EndLine();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSSort::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    visitor->VisitSort(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
