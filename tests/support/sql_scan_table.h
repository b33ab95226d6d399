// The table tcsql001 of the tests that scan through SQL messages: every kind of value a scan
// delivers, an array of two elements, a multi-language column (with two data languages) and, on
// request, a reference counter, which the SQL columns leave out. It has no rcd_utc (a scan
// appends it, NULL).
#pragma once

#include "support/dd_fixture.h"

namespace zdbtest {

inline DdTableDump sql_scan_table(bool with_reference_counter) {
    DdTableDump t("tcsql001");
    t.column("code", "tccode")
        .column("qty", "tclong")
        .depth(2)
        .column("rate", "tcrate")
        .column("amount", "tcamnt")
        .column("day", "tcdate")
        .column("raw", "tcraw")
        .column("memo", "tcmemo")
        .column("descr", "tcdesc")
        .multilang()
        .column("small", "tcint");
    if (with_reference_counter) t.column("Refcntd", "tclong");
    t.key(1, {"code"});
    return t;
}

}  // namespace zdbtest
