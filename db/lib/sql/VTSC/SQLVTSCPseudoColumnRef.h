// A combined column: several stored columns under one name, resolved to one expression per part
// (a column reference, or ML_ONE_LANG around one), in schema order. It is no value of its own:
// its owner takes it apart before types are checked. Composite expressions reject it with 42I10
// (RejectPseudoColumn); a comparison turns it into a row value constructor; the single-value
// predicates take its first part.
#pragma once

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLVTSCPseudoColumnRef : public SQLVTSCValueExpr {
  public:
    // Copies the name (of any length) and takes ownership of `parts` and the expressions in it.
    SQLVTSCPseudoColumnRef(const char *name, pSQLVTSCValueExprList *parts);
    // Deletes every part and the list.
    ~SQLVTSCPseudoColumnRef() override;

    // Cast, Clone and CreateRSSC answer null: a combined column never reaches them.
    SQLVTSCValueExpr *Cast(int type, int allowConversion) override { return nullptr; }
    SQLVTSCValueExpr *Clone() override { return nullptr; }
    SQLRSSCValueExpr *CreateRSSC() override { return nullptr; }
    void AddTypes(SQLTypeSet &set) override {}
    // Writes nothing.
    void Print() override {}
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          SQLWhereUsedFunc whereUsed, int rejectCombined) override {
        return nullptr;
    }
    int IsPseudoColumnRef() override { return 1; }
    void CheckArrays() override {}
    // The combined column's name.
    const char *GetPseudoColumnName() override { return name_.Text(); }

    // Removes the first part, deletes this reference with the remaining parts and returns the
    // part (owned by the caller). Null when there are no parts (the reference is deleted too).
    SQLVTSCValueExpr *TakeFirstPart();
    // Hands the parts list (with its expressions) to the caller and deletes this reference; the
    // caller, e.g. a row value constructor built from GetPseudoColumnName() and the list, owns
    // it from then on. Copy the name before calling.
    pSQLVTSCValueExprList *DetachParts();
    // The parts, still owned by this reference.
    pSQLVTSCValueExprList *GetParts() { return parts_; }
    // The number of parts.
    int Count() const { return parts_ != nullptr ? parts_->Count() : 0; }

  private:
    String name_;
    pSQLVTSCValueExprList *parts_;
};
