/*
 * Holds one company-number condition: a name and, opposite it, a parameter, a number, another name
 * or a list of numbers. ExtractCompnrSpecs takes it out of the condition tree, which has to happen
 * before column names or ids are mapped, as both mappings raise an internal error here. Afterwards
 * the getters tell which form it has, and AddCompnrValue turns it into a restriction value.
 */
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

// The number -1 marks the forms without a literal number, which GetCompnr recognises by its sign.
SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLParameter *parameter)
    : name_(name), parameter_(parameter), number_(-1), other_(nullptr), list_(nullptr) {}

SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, int32_t number)
    : name_(name), parameter_(nullptr), number_(number), other_(nullptr), list_(nullptr) {}

SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLVTSCIdentifier *other)
    : name_(name), parameter_(nullptr), number_(-1), other_(other), list_(nullptr) {}

SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLVTSCCompnrList *list)
    : name_(name), parameter_(nullptr), number_(-1), other_(nullptr), list_(list) {}

// The parameter is not deleted, as the spec only refers to it; the names and the list are owned.
SQLVTSCCompnrSpec::~SQLVTSCCompnrSpec() {
    delete name_;
    delete other_;
    delete list_;
}

void SQLVTSCCompnrSpec::Print() {
    PrintOpen("CompnrSpec");
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (name_ != nullptr) {
        PrintLabel("CompnrName");
        trace << name_->GetFullName();
    }
    // The parameter is tested first, so a list that has been converted prints as a parameter id.
    if (parameter_ != nullptr) {
        PrintLabel("ParameterId");
        trace << parameter_->GetId();
    } else if (other_ != nullptr) {
        PrintLabel("CompnrName");
        trace << other_->GetFullName();
    } else if (list_ != nullptr) {
        PrintLabel("CompnrList");
        int first = 1;
        for (int more = list_->First(); more; more = list_->Next()) {
            if (!first) trace << ",";
            first = 0;
            trace << *list_->Current();
        }
    } else {
        PrintLabel("Compnr");
        trace << number_;
    }
    PrintClose();
}

void SQLVTSCCompnrSpec::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCCompnrSpec::MapColumnIds() called");
}

void SQLVTSCCompnrSpec::MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc) {
    SQL_INTERNAL_ERROR("SQLVTSCCompnrSpec::MapColumnNamesToIds() called");
}

SQLVTSCSearchCond *SQLVTSCCompnrSpec::ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) {
    // The array now has the node, and the null result tells the caller that nothing remains of it
    // in the tree.
    specs->Append(this);
    return nullptr;
}

int SQLVTSCCompnrSpec::GetCompnr(int32_t *number) const {
    // Zero counts as a real number: 0 is returned through the pointer with result 1, whereas -1
    // gives result 0.
    if (number_ < 0) return 0;
    *number = number_;
    return 1;
}

int SQLVTSCCompnrSpec::GetParameter(SQLParameter **parameter) const {
    if (parameter_ == nullptr) return 0;
    *parameter = parameter_;
    return 1;
}

int SQLVTSCCompnrSpec::GetJoinIdentifier(SQLVTSCIdentifier **identifier) const {
    if (other_ == nullptr) return 0;
    *identifier = other_;
    return 1;
}

SQLParameter *SQLVTSCCompnrSpec::ConvertListToParameter(List<int> **list) {
    if (list_ == nullptr) return nullptr;
    SQLParameter *parameter = new SQLParameter(ZSQL_INTEGER);
    parameter->SetStringLength(0);
    parameter->SetCount(1);
    parameter_ = parameter;
    *list = list_;
    // Ownership of the list passes to the caller, and clearing the field keeps the destructor from
    // freeing it. From now on GetParameter succeeds, and a second call returns null.
    list_ = nullptr;
    return parameter;
}

void SQLVTSCCompnrSpec::AddCompnrValue(List<SQLVTSCCompnrValue *> *values) const {
    SQLVTSCCompnrValue *value;
    // Needs a spec with a parameter or a number; a list qualifies once ConvertListToParameter has
    // given it a parameter.
    if (parameter_ != nullptr)
        value = new SQLVTSCCompnrParameter(parameter_);
    else
        value = new SQLVTSCCompnrInteger(number_);
    try {
        values->Append(value);
    } catch (...) {
        // The value belongs to the list only after Append succeeds.
        delete value;
        throw;
    }
}
