// Building blocks of the search-condition tests: a predicate stand-in that records what its owner
// asks of it, real columns, identifiers and literals in one call each, a name that resolves to a
// combined column, and the trace of a logical or runtime condition as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCPseudoColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "sql_vtsc_support.h"

namespace sqlcond {

using sqlvtsc::FakeColumn;
using sqlvtsc::LiveFakes;
using sqlvtsc::SyntaxError;

// A predicate that prints "P<id>" framed like every predicate, and records the calls it gets.
// Every instance counts among the fakes.
class FakeCond : public SQLVTSCSearchCond {
  public:
    explicit FakeCond(int id) : id(id) { ++LiveFakes(); }
    ~FakeCond() override { --LiveFakes(); }
    SQLRSSCSearchCond *CreateRSSC() override { return nullptr; }
    void Print() override {
        PrintOpen("P");
        SQLTraceStream::Instance() << id;
        PrintClose();
    }
    void MapColumnIds(int, SQLColumnIdMappingList *) override { calls += "I"; }
    void MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc) override {
        calls += "M";
    }
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *) override { return this; }
    void CheckArrays() override { calls += "A"; }
    void CheckTypes() override { calls += "T"; }

    int id;
    std::string calls;
};

// The ids of an AND's or OR's operands that are FakeConds, in order (-1 for other conditions).
inline std::vector<int> OperandIds(pSQLVTSCSearchCondList *operands) {
    std::vector<int> ids;
    for (int more = operands->First(); more; more = operands->Next()) {
        FakeCond *fake = dynamic_cast<FakeCond *>(*operands->Current());
        ids.push_back(fake != nullptr ? fake->id : -1);
    }
    return ids;
}

// Column `id` of the query's own level, of `type`, named "c<id>".
inline SQLVTSCColumnRef *Column(int id, int type) {
    std::string name = "c" + std::to_string(id);
    SQLColumnDescriptor descriptor(name.c_str(), type, 2);
    return new SQLVTSCColumnRef(descriptor, 0, id);
}

inline SQLVTSCIdentifier *Ident(const char *name, int line = 0) {
    SQLVTSCIdentifierString *token = new SQLVTSCIdentifierString(name);
    token->lineNumber = line;
    SQLVTSCIdentifier *identifier = new SQLVTSCIdentifier(token);
    identifier->lineNumber = line;
    return identifier;
}

inline SQLVTSCIntegerConst *Int(int value) {
    return new SQLVTSCIntegerConst(value);
}

// A braced row of the given expressions.
inline SQLVTSCGenericRowValueConstr *Row(std::initializer_list<SQLVTSCValueExpr *> values) {
    SQLVTSCGenericRowValueConstr *row = new SQLVTSCGenericRowValueConstr();
    for (SQLVTSCValueExpr *value : values) row->AppendValue(value);
    return row;
}

// A bare expression as a row.
inline SQLVTSCImplicitRowValueConstr *One(SQLVTSCValueExpr *value) {
    return new SQLVTSCImplicitRowValueConstr(value);
}

// A name that resolves, on `line`, to a combined column `name` of the given parts (deleting
// itself); the parts are owned by the name until then.
class CombinedName : public FakeColumn {
  public:
    CombinedName(const char *name, std::initializer_list<SQLVTSCValueExpr *> parts, int line)
        : FakeColumn(0), name_(name), parts_(parts), line_(line) {}
    ~CombinedName() override {
        for (SQLVTSCValueExpr *part : parts_) delete part;
    }
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc,
                                          int) override {
        pSQLVTSCValueExprList *list = new pSQLVTSCValueExprList();
        for (SQLVTSCValueExpr *part : parts_) list->Append(part);
        parts_.clear();
        SQLVTSCPseudoColumnRef *column = new SQLVTSCPseudoColumnRef(name_.c_str(), list);
        column->lineNumber = line_;
        delete this;
        return column;
    }

  private:
    std::string name_;
    std::vector<SQLVTSCValueExpr *> parts_;
    int line_;
};

// A name that resolves to `target` (deleting itself); owns the target until then.
class ResolvesTo : public FakeColumn {
  public:
    explicit ResolvesTo(SQLVTSCValueExpr *target) : FakeColumn(0), target_(target) {}
    ~ResolvesTo() override { delete target_; }
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc,
                                          int) override {
        SQLVTSCValueExpr *target = target_;
        target_ = nullptr;
        delete this;
        return target;
    }

  private:
    SQLVTSCValueExpr *target_;
};

// The trace of a logical condition's Print.
inline std::string PrintText(SQLVTSCSearchCond *condition) {
    zdbtest::SqlTraceCapture capture;
    condition->Print();
    return capture.Text();
}

// The dump of a runtime condition (deleted afterwards).
inline std::string Dump(SQLRSSCSearchCond *condition) {
    std::string text;
    {
        zdbtest::SqlTraceCapture capture;
        if (condition != nullptr) condition->Print();
        text = capture.Text();
    }
    delete condition;
    return text;
}

}  // namespace sqlcond
