/*
 * Collects the company numbers a table is restricted to and works out whether they agree.
 * GetCompnr compares effective numbers or per-row parameters, whereas GetSingleValue compares the
 * restrictions themselves, and Reduce uses the latter to shrink a set to one value. References
 * lead from one set into another, possibly back to the start, so these walks mark their set busy
 * and a busy set answers as unrestricted. A set's list has one cursor, which is why a set must not
 * be walked again from inside its own walk.
 */
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

int32_t g_lastSetId = 0;

// Marks a set busy for one walk.
class BusyScope {
  public:
    explicit BusyScope(int32_t &busy) : busy_(busy) { busy_ = 1; }
    // Runs on early returns and exceptions too; a flag left at 1 would make the set look
    // unrestricted from then on.
    ~BusyScope() { busy_ = 0; }

  private:
    int32_t &busy_;
};

}  // namespace

int SQLVTSCCompnrInteger::GetCompnr(int *number, SQLParameter **parameter) const {
    *number = number_;
    return SQL_COMPNR_KNOWN;
}

int SQLVTSCCompnrInteger::GetSingleValue(const SQLVTSCCompnrValue **value) const {
    *value = this;
    return 1;
}

void SQLVTSCCompnrInteger::Print() const {
    SQLTraceStream::Instance() << "Integer: " << number_;
}

// The parameter is read at the time of the call, so the answer follows its current value. A
// parameter holding 5 therefore agrees with the literal 5 here, although IsDifferent treats the
// two as different.
int SQLVTSCCompnrParameter::GetCompnr(int *number, SQLParameter **parameter) const {
    *number = parameter_->GetInteger();
    return SQL_COMPNR_KNOWN;
}

int SQLVTSCCompnrParameter::GetSingleValue(const SQLVTSCCompnrValue **value) const {
    *value = this;
    return 1;
}

void SQLVTSCCompnrParameter::Print() const {
    SQLTraceStream::Instance() << "Parameter: ";
    parameter_->Print();
}

// The number is left untouched, because it is not known before a row is read; the caller gets the
// parameter instead.
int SQLVTSCCompnrVariable::GetCompnr(int *number, SQLParameter **parameter) const {
    *parameter = parameter_;
    return SQL_COMPNR_PER_ROW;
}

int SQLVTSCCompnrVariable::GetSingleValue(const SQLVTSCCompnrValue **value) const {
    *value = this;
    return 1;
}

void SQLVTSCCompnrVariable::Print() const {
    SQLTraceStream::Instance() << "Variable: ";
    parameter_->Print();
}

int SQLVTSCCompnrSetRef::GetCompnr(int *number, SQLParameter **parameter) const {
    return set_->GetCompnr(number, parameter);
}

// Answers with the value inside the referred set, not with this reference. Reduce therefore never
// has to clone a reference, whose Clone gives null.
int SQLVTSCCompnrSetRef::GetSingleValue(const SQLVTSCCompnrValue **value) const {
    return set_->GetSingleValue(value);
}

int SQLVTSCCompnrSetRef::IsVariable() const {
    return set_->IsVariable();
}

void SQLVTSCCompnrSetRef::Print() const {
    // Writes only the id, so printing sets that refer to each other ends.
    SQLTraceStream::Instance() << "Ref: " << set_->GetId();
}

SQLVTSCCompnrSet::SQLVTSCCompnrSet() : id_(++g_lastSetId), busy_(0), resolved_(0) {}

SQLVTSCCompnrSet::~SQLVTSCCompnrSet() {
    for (int more = First(); more; more = Next()) delete *Current();
}

namespace {

void AppendOwned(SQLVTSCCompnrSet &set, SQLVTSCCompnrValue *value) {
    try {
        set.Append(value);
    } catch (...) {
        // The list has not taken the value when Append throws, so it is freed here.
        delete value;
        throw;
    }
}

}  // namespace

void SQLVTSCCompnrSet::AddInteger(int32_t number) {
    AppendOwned(*this, new SQLVTSCCompnrInteger(number));
}

void SQLVTSCCompnrSet::AddParameter(SQLParameter *parameter) {
    AppendOwned(*this, new SQLVTSCCompnrParameter(parameter));
}

void SQLVTSCCompnrSet::AddVariable(SQLParameter *parameter) {
    AppendOwned(*this, new SQLVTSCCompnrVariable(parameter));
}

void SQLVTSCCompnrSet::AddSetRef(SQLVTSCCompnrSet *set) {
    AppendOwned(*this, new SQLVTSCCompnrSetRef(set));
}

int SQLVTSCCompnrSet::GetCompnr(int *number, SQLParameter **parameter) {
    // If A refers to B and B back to A, the inner call on A returns here and B skips it as no
    // restriction.
    if (busy_) return SQL_COMPNR_NONE;
    BusyScope scope(busy_);
    int result = SQL_COMPNR_NONE;
    for (int more = First(); more && result != SQL_COMPNR_CONFLICT; more = Next()) {
        int n = 0;
        SQLParameter *p = nullptr;
        int a = (*Current())->GetCompnr(&n, &p);
        if (a == SQL_COMPNR_NONE) continue;
        if (a == SQL_COMPNR_CONFLICT) {
            result = SQL_COMPNR_CONFLICT;
        } else if (result == SQL_COMPNR_NONE) {
            if (a == SQL_COMPNR_KNOWN)
                *number = n;
            else
                *parameter = p;
            // The first restriction sets the standard for the rest: 10, 10 stays known with 10,
            // while 10, 20 or 10 with a per-row parameter is a conflict. The outputs may already
            // be filled on a conflict, so the result must be tested first.
            result = a;
        } else if (a != result || (a == SQL_COMPNR_KNOWN && n != *number) ||
                   (a == SQL_COMPNR_PER_ROW && p != *parameter)) {
            result = SQL_COMPNR_CONFLICT;
        }
    }
    return result;
}

int SQLVTSCCompnrSet::GetSingleValue(const SQLVTSCCompnrValue **value) {
    *value = nullptr;
    if (busy_) return 1;
    BusyScope scope(busy_);
    int result = 1;
    for (int more = First(); more && result == 1; more = Next()) {
        const SQLVTSCCompnrValue *w = nullptr;
        if ((*Current())->GetSingleValue(&w) == 0) {
            result = 0;
        } else if (*value == nullptr) {
            *value = w;
        } else if (w != nullptr && w->IsDifferent(*value)) {
            result = 0;
        }
    }
    return result;
}

int SQLVTSCCompnrSet::Reduce() {
    const SQLVTSCCompnrValue *single = nullptr;
    if (GetSingleValue(&single) == 0) return 0;
    // The one value joins the set before the others leave it, so that a copy that cannot be made
    // or added leaves the restrictions as they were.
    const int before = Count();
    // The value found may sit in this set or in a referred one, so a copy is added rather than the
    // pointer itself, which the loop below might delete.
    if (single != nullptr) AppendOwned(*this, single->Clone());
    int position = 0;
    // Counts the old values removed so as to stop before the copy: with 5 and a reference to a set
    // holding 5, before is 2, the list grows to three and ends as the single copy. A set whose
    // references lead to no value ends empty.
    for (int more = First(); more && position < before; more = Next(), ++position) {
        delete *Current();
        RemoveCurrent();
    }
    resolved_ = 1;
    return 1;
}

int SQLVTSCCompnrSet::IsVariable() {
    if (busy_) return 0;
    BusyScope scope(busy_);
    for (int more = First(); more; more = Next())
        if ((*Current())->IsVariable()) return 1;
    return 0;
}

void SQLVTSCCompnrSet::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "Id: " << id_ << " Restrictions: [";
    int first = 1;
    for (int more = First(); more; more = Next()) {
        if (!first) trace << ",";
        first = 0;
        (*Current())->Print();
    }
    trace << "]";
}
