// The REFERS TO predicate of a WHERE clause: the rows given by a row of columns refer, through a
// reference of the data dictionary, to rows of another table (optionally through a named foreign
// key and a PATH of columns), with a rule for rows whose reference is unresolved. It never
// becomes a runtime condition: the query specification moves it out of the WHERE condition
// (ExtractRefers) and the multi-join node resolves, orders and joins the tables by it, resolving
// the names of its parts itself.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/include/Array.h"

class SQLVTSCIdentifier;
class SQLVTSCRowValueConstr;
class SQLVTSCValueExpr;

// Handling of unresolved references.
enum SQLVTSCUnrefMode {
    SQL_UNREF_NONE = 0,
    SQL_UNREF_SKIP = 1,
    SQL_UNREF_CLEAR = 2,
    SQL_UNREF_CLEAR_UNREF = 3,
    SQL_UNREF_SET_UNREF = 4,
    SQL_UNREF_AUTO = 5
};

// The identifiers of a PATH list, owned.
class pSQLVTSCIdentifierDelArray : public SQLVTObject {
  public:
    pSQLVTSCIdentifierDelArray() {}
    pSQLVTSCIdentifierDelArray(const pSQLVTSCIdentifierDelArray &) = delete;
    pSQLVTSCIdentifierDelArray &operator=(const pSQLVTSCIdentifierDelArray &) = delete;
    // Deletes every identifier still held.
    ~pSQLVTSCIdentifierDelArray() override;

    // Takes ownership of `identifier` at the end. On std::bad_alloc the array is unchanged and
    // the caller still owns it.
    void Append(SQLVTSCIdentifier *identifier) { items_.Append(identifier); }
    int Count() const { return items_.Count(); }
    // The identifier at `index` (0 <= index < Count()), still owned by the array.
    SQLVTSCIdentifier *operator[](int index) { return items_[index]; }
    // The identifiers' names separated by ", " (no line end).
    void Print();

  private:
    Array<SQLVTSCIdentifier *> items_;
};

class SQLVTSCRefers : public SQLVTSCSearchCond {
  public:
    // Owns every part: the referring row, the foreign-key identifier (or null), the referred
    // table's identifier, the PATH list (or null); `unrefMode` is an SQLVTSCUnrefMode.
    SQLVTSCRefers(SQLVTSCRowValueConstr *from, SQLVTSCValueExpr *fromForeignKey,
                  SQLVTSCValueExpr *to, pSQLVTSCIdentifierDelArray *path, int unrefMode)
        : from_(from),
          fromForeignKey_(fromForeignKey),
          to_(to),
          path_(path),
          unrefMode_(unrefMode) {}
    // Deletes from, fromForeignKey, to and path.
    ~SQLVTSCRefers() override;

    // Null: the predicate never reaches the runtime.
    SQLRSSCSearchCond *CreateRSSC() override { return nullptr; }
    // "Refers(", then one level deeper "from: " with the row, "fromForeignKey: " (when given),
    // "to: ", "path: " (when given) and "unrefMode: " with the mode's name, then ")".
    void Print() override;
    // Nothing: the multi-join node handles the parts itself.
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override {}
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override {}
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    // Appends itself to `refers` and returns null (it leaves the condition tree); on
    // std::bad_alloc it stays where it is.
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override;
    void CheckArrays() override {}
    void CheckTypes() override {}

    // "None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto"; "<?>" for another code.
    static const char *UnrefModeName(int mode);

    SQLVTSCRowValueConstr *GetFrom() const { return from_; }
    // Hands the referring row to the caller; the predicate holds none afterwards.
    SQLVTSCRowValueConstr *TakeFrom() {
        SQLVTSCRowValueConstr *taken = from_;
        from_ = nullptr;
        return taken;
    }
    SQLVTSCValueExpr *GetFromForeignKey() const { return fromForeignKey_; }
    SQLVTSCValueExpr *GetTo() const { return to_; }
    pSQLVTSCIdentifierDelArray *GetPath() const { return path_; }
    int GetUnrefMode() const { return unrefMode_; }

  private:
    SQLVTSCRowValueConstr *from_;
    SQLVTSCValueExpr *fromForeignKey_;
    SQLVTSCValueExpr *to_;
    pSQLVTSCIdentifierDelArray *path_;
    int32_t unrefMode_;
};
