// Stand-ins for the value-expression tests: a column of fixed possible types that records what
// its owner asks of it, a name that resolves to a combined column, the combined column itself,
// and a runtime expression that counts itself. All of them count how many are alive, so that a
// test can show that a failed Clone or CreateRSSC deletes what it built.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/include/SQLColumnIdMapping.h"
#include "support/sql_trace_capture.h"

namespace sqlvtsc {

inline int &LiveFakes() {
    static int count = 0;
    return count;
}

// A runtime integer constant that counts itself among the fakes.
class CountedRSSC : public SQLRSSCIntegerConst {
  public:
    explicit CountedRSSC(int32_t value) : SQLRSSCIntegerConst(value) { ++LiveFakes(); }
    ~CountedRSSC() override { --LiveFakes(); }
};

// A resolved column: possible types `types`, `depth` values, column `id` of scope `level`.
// Cast records the requested type and allowConversion and answers itself; MapColumnIds applies
// the shifts as a column reference does.
class FakeColumn : public SQLVTSCValueExpr {
  public:
    explicit FakeColumn(int types, int id = 0, int depth = 1, int level = 0)
        : types(types), id(id), depth(depth), level(level) {
        ++LiveFakes();
    }
    ~FakeColumn() override { --LiveFakes(); }

    SQLVTSCValueExpr *Cast(int type, int allowConversion) override {
        castType = type;
        castAllow = allowConversion;
        return this;
    }
    SQLVTSCValueExpr *Clone() override {
        if (failClone) throw std::bad_alloc();
        FakeColumn *clone = new FakeColumn(types, id, depth, level);
        clone->lineNumber = lineNumber;
        return clone;
    }
    SQLRSSCValueExpr *CreateRSSC() override {
        if (failCreate) throw std::bad_alloc();
        return new CountedRSSC(id);
    }
    void AddTypes(SQLTypeSet &set) override { set.Add(types); }
    void Print() override {
        ++prints;
        SQLTraceStream::Instance() << "Col(" << id << ")";
    }
    void MapColumnIds(int mapLevel, SQLColumnIdMappingList *shifts) override {
        if (mapLevel != level) return;
        for (int more = shifts->First(); more; more = shifts->Next()) {
            const SQLColumnIdMapping &m = *shifts->Current();
            if (m.firstColumnId <= id && id <= m.lastColumnId) {
                id += m.shift;
                break;
            }
        }
    }
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int flags, SQLWhereUsedFunc,
                                          int rejectCombined) override {
        mappedFlags = flags;
        mappedReject = rejectCombined;
        return this;
    }
    int GetDepth() override { return depth; }
    void CheckArrays() override { checkedArrays = true; }
    void CheckTypes() override { checkedTypes = true; }

    int types, id, depth, level;
    int castType = -1, castAllow = -1;
    int mappedFlags = -1, mappedReject = -1;
    int prints = 0;
    bool checkedArrays = false, checkedTypes = false;
    bool failClone = false, failCreate = false;
};

// A combined column: no types, only a name.
class FakePseudoColumn : public SQLVTSCValueExpr {
  public:
    explicit FakePseudoColumn(const char *name) : name_(name) { ++LiveFakes(); }
    ~FakePseudoColumn() override { --LiveFakes(); }
    SQLVTSCValueExpr *Cast(int, int) override { return this; }
    SQLVTSCValueExpr *Clone() override { return new FakePseudoColumn(name_.c_str()); }
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &) override {}
    void Print() override {}
    void MapColumnIds(int, SQLColumnIdMappingList *) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc,
                                          int) override {
        return this;
    }
    int IsPseudoColumnRef() override { return 1; }
    const char *GetPseudoColumnName() override { return name_.c_str(); }

  private:
    std::string name_;
};

// An unresolved name that resolves to a combined column on `line`, deleting itself.
class FakeCombinedName : public SQLVTSCValueExpr {
  public:
    FakeCombinedName(const char *name, int line) : name_(name), line_(line) { ++LiveFakes(); }
    ~FakeCombinedName() override { --LiveFakes(); }
    SQLVTSCValueExpr *Cast(int, int) override { return this; }
    SQLVTSCValueExpr *Clone() override { return new FakeCombinedName(name_.c_str(), line_); }
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &) override {}
    void Print() override {}
    void MapColumnIds(int, SQLColumnIdMappingList *) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, SQLWhereUsedFunc,
                                          int) override {
        FakePseudoColumn *column = new FakePseudoColumn(name_.c_str());
        column->lineNumber = line_;
        delete this;
        return column;
    }

  private:
    std::string name_;
    int line_;
};

// Sets the line number and returns the expression (for building trees in one expression).
template <class T>
T *At(int line, T *expression) {
    expression->lineNumber = line;
    return expression;
}

// The trace text of `expression`'s Print, written at the start of a line at `depth`.
inline std::string PrintText(SQLVTSCValueExpr *expression, int depth = 0) {
    zdbtest::SqlTraceCapture capture;
    for (int i = 0; i < depth; ++i) SQLTraceStream::Instance().Indent();
    expression->Print();
    return capture.Text();
}

// Runs `action`, which must raise SQLExSyntaxError; returns "<state>|<text>|<position>".
template <class F>
std::string SyntaxError(F action) {
    try {
        action();
    } catch (const SQLExSyntaxError &e) {
        return std::string(e.SqlState()) + "|" + e.MessageText().Text() + "|" +
               std::to_string(e.Position());
    }
    return "no error";
}

}  // namespace sqlvtsc
