// One statement per construct of the SQL dialect (a join, a subquery, a CASE, a UNION, an
// UPDATE, a DELETE, a REFERS TO) over the sample tables, each with its parse mode: each parses and
// analyses whole. Shared by the parser's sweep (every prefix) and its allocation-failure sweep.
#pragma once

#include <utility>
#include <vector>

#include "db/lib/sql/Statement/SQLParseEntry.h"

namespace sqlsweep {

inline const std::vector<std::pair<const char *, int>> &ConstructStatements() {
    static const std::vector<std::pair<const char *, int>> statements = {
        {"SELECT a.code, b.qty FROM tccom001 a LEFT OUTER JOIN tccom002 b ON a.code = b.cust AND "
         "b._compnr = a._compnr JOIN (SELECT cust FROM tccom003) d ON d.cust = a.code",
         0},
        {"SELECT code FROM tccom001 t WHERE EXISTS (SELECT cust FROM tccom002 u WHERE u.cust = "
         "t.code HINT ORDERED) AND code NOT IN (SELECT cust FROM tccom003) AND amount > (SELECT "
         "MAX(line) FROM tccom002)",
         0},
        {"SELECT CASE status WHEN 1 THEN 'x' ELSE NULL END, CASE WHEN amount > 1 THEN code END, "
         "COALESCE(name, code, 'z') FROM tccom001",
         SQL_PARSE_ANSI},
        {"SELECT code FROM tccom001 SUBHINT ORDERED UNION ALL SELECT cust FROM tccom002 UNION "
         "SELECT note FROM tccom003 ORDER BY 1 AS PREPARED SET WITH 5 ROWS",
         0},
        {"UPDATE tccom002 x SET memo = 'x', opts = :p WHERE _compnr = 3 AND x.cust "
         "LIKE 'a%'",
         0},
        {"DELETE FROM tccom011 x WHERE _compnr = 2 AND x.num > 1 AND code LIKE 'a%'", 0},
        {"SELECT n.note, a.name FROM tccom001 a, tccom003 n WHERE n.ordref REFERS TO a PATH "
         "tccom002.cust UNREF CLEARUNREF AND n.line > 1",
         0},
    };
    return statements;
}

}  // namespace sqlsweep
