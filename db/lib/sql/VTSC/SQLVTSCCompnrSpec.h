// Company-number restrictions of a WHERE (or ON) condition: predicates on a table's
// company-number column that do not filter rows but choose which company's copy of the table is
// read. The query specification moves them out of the condition (ExtractCompnrSpecs) into an
// array and hands them to the FROM clause, where they become restrictions of the tables,
// company-number joins or, for an IN list, a query run once per listed company.
//
// A restriction has one of four forms: t._compnr = ? (or = :name), t._compnr = 5,
// t1._compnr = t2._compnr, and t._compnr IN (1, 2, 3).
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/include/List.h"

class SQLParameter;
class SQLVTSCCompnrValue;
class SQLVTSCIdentifier;

// The numbers of an IN list as the parser collects them. It is a tree object, so that it sits on
// the parser's delete stack until a restriction takes it and a failed statement frees it; and a
// list of integers, which is what the restriction hands out in the end.
class SQLVTSCCompnrList : public SQLVTObject, public List<int> {
  public:
    SQLVTSCCompnrList() {}
    SQLVTSCCompnrList(const SQLVTSCCompnrList &) = delete;
    SQLVTSCCompnrList &operator=(const SQLVTSCCompnrList &) = delete;
    ~SQLVTSCCompnrList() override {}
};

class SQLVTSCCompnrSpec : public SQLVTSCSearchCond {
  public:
    // The parameter form; the parameter is not owned (it belongs to the statement's parse info).
    SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLParameter *parameter);
    // The integer form.
    SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, int32_t number);
    // The join form: `other` names the other table's company-number column.
    SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLVTSCIdentifier *other);
    // The IN-list form.
    SQLVTSCCompnrSpec(SQLVTSCIdentifier *name, SQLVTSCCompnrList *list);
    // Each constructor owns the identifiers and the list it is given (never the parameter).
    // Deletes the name, the other identifier and a list not handed out.
    ~SQLVTSCCompnrSpec() override;

    // Null: a restriction never reaches the runtime.
    SQLRSSCSearchCond *CreateRSSC() override { return nullptr; }
    // "CompnrSpec(", "CompnrName: " with the name, then "ParameterId: " with the parameter's id,
    // "CompnrName: " with the other identifier, "CompnrList: " with the numbers ","-separated, or
    // "Compnr: " with the number, one level deeper, then ")".
    void Print() override;
    // Not supported (a restriction is extracted before names are resolved): internal errors
    // "SQLVTSCCompnrSpec::MapColumnIds() called" and
    // "SQLVTSCCompnrSpec::MapColumnNamesToIds() called".
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    // Appends itself to `specs` and returns null (it leaves the condition tree); on
    // std::bad_alloc it stays where it is.
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override;
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    void CheckArrays() override {}
    void CheckTypes() override {}

    // 1 and the number for the integer form, else 0.
    int GetCompnr(int32_t *number) const;
    // 1 and the parameter when one is set (the parameter form, or an IN list after
    // ConvertListToParameter), else 0.
    int GetParameter(SQLParameter **parameter) const;
    // 1 and the other identifier (still owned by this restriction) for the join form, else 0.
    int GetJoinIdentifier(SQLVTSCIdentifier **identifier) const;
    // Only for the IN-list form: a new INTEGER parameter (string length 0, count 1) becomes the
    // restriction's parameter, the list is handed to the caller through `list` and the new
    // parameter returned; the caller owns both from then on. Any other form: null, `list` and the
    // restriction unchanged. On std::bad_alloc the restriction is unchanged.
    SQLParameter *ConvertListToParameter(List<int> **list);
    // Appends the restriction's company value to `values`: a SQLVTSCCompnrParameter for a
    // parameter, otherwise a SQLVTSCCompnrInteger of the number (std::bad_alloc leaves `values`
    // unchanged).
    void AddCompnrValue(List<SQLVTSCCompnrValue *> *values) const;

    SQLVTSCIdentifier *GetName() const { return name_; }
    // The IN list (still owned by this restriction), or null.
    const SQLVTSCCompnrList *GetList() const { return list_; }

  private:
    SQLVTSCIdentifier *name_;
    SQLParameter *parameter_;
    int32_t number_;
    SQLVTSCIdentifier *other_;
    SQLVTSCCompnrList *list_;
};

// The company-number join that names the other table's column as a plain column
// (t1._compnr = t2.compnr_column); every operation is the restriction's.
class SQLVTSCCompnrJoinSpec : public SQLVTSCCompnrSpec {
  public:
    SQLVTSCCompnrJoinSpec(SQLVTSCIdentifier *name, SQLVTSCIdentifier *other)
        : SQLVTSCCompnrSpec(name, other) {}
};
