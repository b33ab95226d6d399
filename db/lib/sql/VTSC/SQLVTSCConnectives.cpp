#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"

#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"

namespace {

typedef void (SQLVTSCSearchCond::*AddToList)(pSQLVTSCSearchCondList *);

// Fills `operands` (owned by the caller) from `left` and `right` through `add`. On failure
// deletes the list's elements, the list and whichever of the two was not absorbed yet, and
// rethrows.
void FillFromPair(pSQLVTSCSearchCondList *operands, SQLVTSCSearchCond *left,
                  SQLVTSCSearchCond *right, AddToList add) {
    SQLVTSCSearchCond *pending[2] = {left, right};
    try {
        (left->*add)(operands);
        pending[0] = nullptr;
        (right->*add)(operands);
    } catch (...) {
        SQLVTSCSearchCond::DeleteList(operands);
        delete pending[0];
        delete right;
        throw;
    }
}

// Moves every element of `given` through `add` into `operands` and deletes `given`. On failure
// deletes both lists with their elements and rethrows.
void FillFromList(pSQLVTSCSearchCondList *operands, pSQLVTSCSearchCondList *given, AddToList add) {
    try {
        for (int more = given->First(); more; more = given->Next()) {
            ((*given->Current())->*add)(operands);
            given->RemoveCurrent();
        }
    } catch (...) {
        SQLVTSCSearchCond::DeleteList(operands);
        SQLVTSCSearchCond::DeleteList(given);
        throw;
    }
    delete given;
}

// A new empty operand list; when that fails the given conditions are deleted.
pSQLVTSCSearchCondList *NewList(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right) {
    try {
        return new pSQLVTSCSearchCondList();
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
}

pSQLVTSCSearchCondList *NewList(pSQLVTSCSearchCondList *given) {
    try {
        return new pSQLVTSCSearchCondList();
    } catch (...) {
        SQLVTSCSearchCond::DeleteList(given);
        throw;
    }
}

// Moves the operands of a dissolving connective to `list`: each is appended before it leaves
// `operands`, so a failed append leaves it (and those after it) with the connective.
void MoveOperands(pSQLVTSCSearchCondList *operands, pSQLVTSCSearchCondList *list) {
    for (int more = operands->First(); more; more = operands->Next()) {
        list->Append(*operands->Current());
        operands->RemoveCurrent();
    }
}

// The runtime operand list of AND and OR; on failure everything built so far is deleted.
pSQLRSSCSearchCondList *CreateOperands(pSQLVTSCSearchCondList *operands) {
    pSQLRSSCSearchCondList *list = new pSQLRSSCSearchCondList();
    try {
        for (int more = operands->First(); more; more = operands->Next()) {
            SQLRSSCSearchCond *operand = (*operands->Current())->CreateRSSC();
            if (operand == nullptr) continue;
            try {
                list->Append(operand);
            } catch (...) {
                delete operand;
                throw;
            }
        }
    } catch (...) {
        for (int more = list->First(); more; more = list->Next()) delete *list->Current();
        delete list;
        throw;
    }
    return list;
}

template <class Connective>
SQLRSSCSearchCond *CreateConnective(pSQLVTSCSearchCondList *operands) {
    pSQLRSSCSearchCondList *list = CreateOperands(operands);
    try {
        return new Connective(list);
    } catch (...) {
        for (int more = list->First(); more; more = list->Next()) delete *list->Current();
        delete list;
        throw;
    }
}

// The replacement rule of AND and OR. Each operand is replaced by its extraction's result, or
// leaves the list when it moved into `array`. With `state` set (OR) the first operand that made
// the array grow raises SQLExSyntaxError `state` `text` at `line`. Returns what stands in the
// connective's place: null (nothing left), the one operand left (unlinked), or `self`; the
// connective deletes itself through `dissolve` in the first two cases.
template <class Item, class Dissolve>
SQLVTSCSearchCond *ExtractFromOperands(
    SQLVTSCSearchCond *self, pSQLVTSCSearchCondList *operands, Array<Item> *array,
    SQLVTSCSearchCond *(SQLVTSCSearchCond::*extract)(Array<Item> *), const char *state,
    const char *text, int line, Dissolve dissolve) {
    const int before = array->Count();
    for (int more = operands->First(); more; more = operands->Next()) {
        SQLVTSCSearchCond *result = ((*operands->Current())->*extract)(array);
        if (result != nullptr)
            operands->SetCurrent(result);
        else
            operands->RemoveCurrent();
        if (state != nullptr && array->Count() > before) throw SQLExSyntaxError(state, text, line);
    }
    if (operands->Count() == 0) {
        dissolve();
        return nullptr;
    }
    if (operands->Count() == 1) {
        operands->First();
        SQLVTSCSearchCond *only = *operands->Current();
        operands->RemoveCurrent();
        dissolve();
        return only;
    }
    return self;
}

// "<name>(", the operands one level deeper with ", " between two, then ")".
void PrintConnective(const char *name, pSQLVTSCSearchCondList *operands) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << name << "(";
    trace.EndLine();
    trace.Indent();
    int first = 1;
    for (int more = operands->First(); more; more = operands->Next()) {
        if (!first) trace << ", ";
        first = 0;
        (*operands->Current())->Print();
    }
    trace.EndLine();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

// Memory for a connective; when it cannot be had, `release` frees what the connective was to own.
template <class Connective, class Release>
void *Allocate(Release release) {
    try {
        return ::operator new(sizeof(Connective));
    } catch (...) {
        release();
        throw;
    }
}

// Constructs a connective in `memory` (its constructor frees its arguments when it fails); the
// memory is given back when the construction fails.
template <class Connective, class... Args>
Connective *ConstructIn(void *memory, Args... args) {
    try {
        return new (memory) Connective(args...);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
}

}  // namespace

// ---- AND ----

SQLVTSCAnd *SQLVTSCAnd::Create(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right) {
    void *memory = Allocate<SQLVTSCAnd>([&] {
        delete left;
        delete right;
    });
    return ConstructIn<SQLVTSCAnd>(memory, left, right);
}

SQLVTSCAnd *SQLVTSCAnd::Create(pSQLVTSCSearchCondList *operands) {
    void *memory = Allocate<SQLVTSCAnd>([&] { DeleteList(operands); });
    return ConstructIn<SQLVTSCAnd>(memory, operands);
}

SQLVTSCAnd::SQLVTSCAnd(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right)
    : operands_(NewList(left, right)) {
    FillFromPair(operands_, left, right, &SQLVTSCSearchCond::AddToAndList);
}

SQLVTSCAnd::SQLVTSCAnd(pSQLVTSCSearchCondList *operands) : operands_(NewList(operands)) {
    FillFromList(operands_, operands, &SQLVTSCSearchCond::AddToAndList);
}

SQLVTSCAnd::~SQLVTSCAnd() {
    DeleteList(operands_);
}

SQLRSSCSearchCond *SQLVTSCAnd::CreateRSSC() {
    return CreateConnective<SQLRSSCAnd>(operands_);
}

void SQLVTSCAnd::Print() {
    PrintConnective("And", operands_);
}

void SQLVTSCAnd::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->MapColumnIds(level, shifts);
}

void SQLVTSCAnd::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                     SQLWhereUsedFunc whereUsed) {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
}

SQLVTSCSearchCond *SQLVTSCAnd::ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) {
    return ExtractFromOperands(this, operands_, specs, &SQLVTSCSearchCond::ExtractCompnrSpecs,
                               nullptr, nullptr, lineNumber, [this] { delete this; });
}

SQLVTSCSearchCond *SQLVTSCAnd::ExtractRefers(SQLVTSCRefersArray *refers) {
    return ExtractFromOperands(this, operands_, refers, &SQLVTSCSearchCond::ExtractRefers, nullptr,
                               nullptr, lineNumber, [this] { delete this; });
}

void SQLVTSCAnd::CheckArrays() {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->CheckArrays();
}

void SQLVTSCAnd::CheckTypes() {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->CheckTypes();
}

void SQLVTSCAnd::AddToAndList(pSQLVTSCSearchCondList *list) {
    MoveOperands(operands_, list);
    delete this;
}

// ---- OR ----

SQLVTSCOr *SQLVTSCOr::Create(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right) {
    void *memory = Allocate<SQLVTSCOr>([&] {
        delete left;
        delete right;
    });
    return ConstructIn<SQLVTSCOr>(memory, left, right);
}

SQLVTSCOr *SQLVTSCOr::Create(pSQLVTSCSearchCondList *operands) {
    void *memory = Allocate<SQLVTSCOr>([&] { DeleteList(operands); });
    return ConstructIn<SQLVTSCOr>(memory, operands);
}

SQLVTSCOr::SQLVTSCOr(SQLVTSCSearchCond *left, SQLVTSCSearchCond *right)
    : operands_(NewList(left, right)) {
    FillFromPair(operands_, left, right, &SQLVTSCSearchCond::AddToOrList);
}

SQLVTSCOr::SQLVTSCOr(pSQLVTSCSearchCondList *operands) : operands_(NewList(operands)) {
    FillFromList(operands_, operands, &SQLVTSCSearchCond::AddToOrList);
}

SQLVTSCOr::~SQLVTSCOr() {
    DeleteList(operands_);
}

SQLRSSCSearchCond *SQLVTSCOr::CreateRSSC() {
    return CreateConnective<SQLRSSCOr>(operands_);
}

void SQLVTSCOr::Print() {
    PrintConnective("Or", operands_);
}

void SQLVTSCOr::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCOr::MapColumnIds() called");
}

void SQLVTSCOr::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                    SQLWhereUsedFunc whereUsed) {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
}

SQLVTSCSearchCond *SQLVTSCOr::ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) {
    return ExtractFromOperands(this, operands_, specs, &SQLVTSCSearchCond::ExtractCompnrSpecs,
                               "42I30", "Compnr specification in OR condition", lineNumber,
                               [this] { delete this; });
}

SQLVTSCSearchCond *SQLVTSCOr::ExtractRefers(SQLVTSCRefersArray *refers) {
    return ExtractFromOperands(this, operands_, refers, &SQLVTSCSearchCond::ExtractRefers, "42I15",
                               "REFERS TO predicate in OR condition", lineNumber,
                               [this] { delete this; });
}

void SQLVTSCOr::CheckArrays() {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->CheckArrays();
}

void SQLVTSCOr::CheckTypes() {
    for (int more = operands_->First(); more; more = operands_->Next())
        (*operands_->Current())->CheckTypes();
}

void SQLVTSCOr::AddToOrList(pSQLVTSCSearchCondList *list) {
    MoveOperands(operands_, list);
    delete this;
}

// ---- NOT ----

SQLVTSCNot::~SQLVTSCNot() {
    delete operand_;
}

SQLRSSCSearchCond *SQLVTSCNot::CreateRSSC() {
    SQLRSSCSearchCond *operand = operand_->CreateRSSC();
    try {
        return new SQLRSSCNot(operand);
    } catch (...) {
        delete operand;
        throw;
    }
}

void SQLVTSCNot::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Not(";
    trace.EndLine();
    trace.Indent();
    operand_->Print();
    trace.Unindent();
    trace.EndLine();
    trace << ")";
    trace.EndLine();
}

void SQLVTSCNot::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCNot::MapColumnIds() called");
}

void SQLVTSCNot::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                     SQLWhereUsedFunc whereUsed) {
    operand_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed);
}

SQLVTSCSearchCond *SQLVTSCNot::ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) {
    const int before = specs->Count();
    operand_ = operand_->ExtractCompnrSpecs(specs);
    if (specs->Count() > before)
        throw SQLExSyntaxError("42I29", "Compnr specification in NOT condition", lineNumber);
    return this;
}

SQLVTSCSearchCond *SQLVTSCNot::ExtractRefers(SQLVTSCRefersArray *refers) {
    const int before = refers->Count();
    operand_ = operand_->ExtractRefers(refers);
    if (refers->Count() > before)
        throw SQLExSyntaxError("42I16", "REFERS TO predicate in NOT condition", lineNumber);
    return this;
}

void SQLVTSCNot::CheckArrays() {
    operand_->CheckArrays();
}

void SQLVTSCNot::CheckTypes() {
    operand_->CheckTypes();
}
