// A REFERS TO predicate resolved against the dictionary: the join condition between the
// referring and the referred table of a FROM list, by their table indexes. Nothing in the engine
// builds one yet; it keeps the shape the join ordering may take.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCReference : public SQLVTSCSearchCond {
  public:
    // Owns `joinCondition`; `extra` is kept and read by no operation.
    SQLVTSCReference(int32_t fromTableId, int32_t toTableId, SQLVTSCSearchCond *joinCondition,
                     int32_t extra)
        : fromTableId_(fromTableId),
          toTableId_(toTableId),
          joinCondition_(joinCondition),
          extra_(extra) {}
    // Deletes the join condition.
    ~SQLVTSCReference() override;

    // Null: the predicate never reaches the runtime.
    SQLRSSCSearchCond *CreateRSSC() override { return nullptr; }
    // "Reference(", then one level deeper "FromTableId: ", "ToTableId: " and "JoinCondition: "
    // with the join condition's trace, then ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override {}
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    void CheckArrays() override {}
    void CheckTypes() override {}

    int32_t GetFromTableId() const { return fromTableId_; }
    int32_t GetToTableId() const { return toTableId_; }
    int32_t GetExtra() const { return extra_; }
    // Hands the join condition to the caller and clears the field.
    SQLVTSCSearchCond *TakeJoinCondition() {
        SQLVTSCSearchCond *condition = joinCondition_;
        joinCondition_ = nullptr;
        return condition;
    }

  private:
    int32_t fromTableId_;
    int32_t toTableId_;
    SQLVTSCSearchCond *joinCondition_;
    int32_t extra_;
};
