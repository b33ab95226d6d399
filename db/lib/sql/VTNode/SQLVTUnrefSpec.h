// The REFERS TO specification of a table whose unreferenced rows are cleared: a number, counted
// from 0 within one FROM list's resolution, and the referring row (a row value constructor, owned)
// whose key the cleared rows did not match. A table of a FROM list that clears unreferenced rows
// holds one counted reference to its specification; the scope levels hand copies of that reference
// to the column and table records of name resolution, and the clear/unref node keeps one.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/RefPtr.h"

class SQLVTUnrefSpec {
  public:
    // Takes ownership of `referringRow` (may be null), deleted with the specification.
    SQLVTUnrefSpec(int32_t number, SQLVTObject *referringRow)
        : number_(number), referringRow_(referringRow) {}
    SQLVTUnrefSpec(const SQLVTUnrefSpec &) = delete;
    SQLVTUnrefSpec &operator=(const SQLVTUnrefSpec &) = delete;
    // Deletes the referring row through its virtual destructor.
    ~SQLVTUnrefSpec() { delete referringRow_; }

    int32_t GetNumber() const { return number_; }
    // The referring row, owned by the specification; null when none was given.
    SQLVTObject *GetReferringRow() const { return referringRow_; }

  private:
    int32_t number_;
    SQLVTObject *referringRow_;
};

// Counted reference to a specification; an empty holder means "no specification".
typedef RefPtr<SQLVTUnrefSpec> SQLVTUnrefSpecRefPtr;
