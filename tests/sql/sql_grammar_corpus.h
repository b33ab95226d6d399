// Statements of the SQL dialect that the grammar accepts: one or more for every production
// family (hints, joins, predicates, literals, functions, CASE, set functions, RETRY, AS SET,
// UNION, DELETE, UPDATE), in the parse mode(s) where they are written so. Together they reduce by
// every rule of the grammar. Shared by the grammar's tests and its benchmark.
#pragma once

#include <vector>

#include "db/lib/sql/Statement/SQLParseEntry.h"

namespace sqlgrammar {

constexpr int D = 0x204;  // the default parse mode, as the statement interface sets it
constexpr int A = 0x214;  // the ansi parse mode

struct Text {
    const char *sql;
    int flags;
};

// A statement for every production family, in the parse mode(s) where it is written so.
inline const std::vector<Text> &Corpus() {
    static const std::vector<Text> corpus = {
        // Query specifications and select items.
        {"SELECT a FROM t", D},
        {"SELECT a FROM t", A},
        {"SELECT DISTINCT FOR UPDATE t.a, b AS x, c y :p, t.*, *, t . b, t . b.c FROM t", D},
        {"SELECT ALL a FROM t x FOR UPDATE, u AS y", D},
        {"SELECT a WHERE b = 1", D | SQL_PARSE_FROM_OPTIONAL},
        {"SELECT _compnr, t._compnr c2 :r, u . _compnr AS _compnr FROM t, u", D},
        {"SELECT company_nr, \"company_nr\", t.company_nr AS \"n\", \"x\".\"y\" FROM t", A},
        {"SELECT \"q\".b.c, \"q\" . \"r\" FROM q", A},
        // Hints of query specifications, statements and subqueries.
        {"SELECT a FROM t SUBHINT USE INDEX 1, 2 ON t ASC AND ALL ROWS AND ARRAY FETCHING AND NO "
         "ARRAY FETCHING AND ARRAY SIZE 10 AND BUFFER 5 ROWS AND 'free' AND ORDERED AND NO HINTS "
         "HINT FIRST ROWS AND USE INDEX 3 ON t DESC AND USE INDEX 4 ON u",
         D},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u HINT ORDERED)", D},
        // ORDER BY with RETRY, AS SET, AS PREPARED SET.
        {"SELECT a, b FROM t ORDER BY a ASC, t.b DESC, 1, _compnr WITH RETRY REPEAT LAST ROW", D},
        {"SELECT a FROM t ORDER BY a WITH RETRY AS SET WITH 10 ROWS HINT ALL ROWS", D},
        {"SELECT a FROM t AS SET WITH :n ROWS", D},
        {"SELECT a FROM t AS\n PREPARED SET", D},
        {"SELECT a FROM t AS PREPARED SET WITH 5 ROWS HINT ORDERED", A},
        // UNION.
        {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1", D},
        // Joins and derived tables.
        {"SELECT a FROM t LEFT JOIN u ON t.a = u.b RIGHT OUTER JOIN v ON v.c = u.c FULL JOIN w "
         "ON w.x = v.x LEFT OUTER JOIN z ON z.a = 1 RIGHT JOIN z2 ON z2.a = 1 FULL OUTER JOIN z3 "
         "ON z3.a = 1 INNER JOIN x1 ON x1.a = w.a JOIN y ON (y.a = x1.a AND _compnr = y._compnr "
         "OR NOT _compnr = y.b)",
         D},
        {"SELECT a FROM (t JOIN u ON t.a = u.a), (SELECT a FROM v) AS dv, (SELECT b FROM w) dw", D},
        {"SELECT a FROM t JOIN (u JOIN v ON u.a = v.a) ON t.a = u.a", A},
        // Predicates of WHERE.
        {"SELECT a FROM t WHERE a = 1 AND b <> 2 OR c < 3 AND d > 4 AND e <= 5 AND f >= 6 AND "
         "g != 7 AND {a, b} #< {1, 2} AND g #> 1 AND h #<= 1 AND i #>= 1 AND j NOT BETWEEN 1 AND "
         "2 AND k BETWEEN 1 AND 2 AND l INRANGE 1 AND 2 AND m NOT INRANGE 1 AND 2 AND n ALIKE "
         "'a%' ESCAPE '!' AND o NOT ALIKE ? ESCAPE ? AND p REGEXP_LIKE '^a' AND p2 NOT "
         "REGEXP_LIKE :re AND q NOT LIKE 'x' AND q2 LIKE ? AND EXISTS (SELECT 1 FROM u) AND r IN "
         "(SELECT b FROM u) AND s NOT IN (1, 2, 3) AND t1 IS NULL AND t2 IS NOT NULL AND NOT "
         "(u1 = 1)",
         D},
        {"SELECT a FROM t WHERE x LIKE 'a%' ESCAPE '!' AND y NOT IN (SELECT b FROM u)", A},
        {"SELECT a FROM t WHERE t.a REFERS TO u.b PATH t.x, u.y UNREF CLEAR AND t.b FROM t.c "
         "REFERS TO v UNREF SKIP AND c REFERS TO w UNREF CLEARUNREF AND d REFERS TO x UNREF "
         "SETUNREF AND _compnr = :c AND _compnr = ? AND t._compnr = 100 AND t._compnr = u.b",
         D},
        {"SELECT a FROM t WHERE company_nr IN (1, 2, 3) AND company_nr = 5", A},
        // Value expressions, functions and literals.
        {"SELECT a + b - c * d / e \\ f & g, (a), (SELECT MAX(x) FROM u), CAST(a AS CHAR), "
         "CAST(a AS CHAR(5)), CAST(a AS VARCHAR(5)), CAST(? AS STRING), CAST(a AS INTEGER), "
         "CAST(a AS REAL), CAST(a AS DATE), CAST(a AS TIMESTAMP), CAST(a AS RAW), "
         "ML_ONE_LANG(t.c), ML_LANG_OF(c, 'de'), ML_CHECK_IN_LANG(c) FROM t",
         D},
        {"SELECT 'abc'(2; 1), X'AB'(1), ?(1; 2), :p(2), a[2], a(1), a(1, 2), a(1; 3), "
         "a(1, 2; 3), TRIM(a), TRIM(' ' FROM a), TRIM(LEADING FROM a), TRIM(TRAILING 'x' FROM "
         "a), TRIM(BOTH FROM a), CONVERT_TZ(a, 'UTC', 'CET') FROM t",
         D},
        {"SELECT COUNT(*), COUNT(a), AVG(a), MIN(a), MAX(a), SUM(a), ?, :n, DATE '2024-01-02', "
         "TIMESTAMP '2024-01-02 03:04:05', 1, -1, 2.5, - 2.5, 'str', C'x\\41', X'0F', EMPTY, "
         "DATE.NUM(), DATE.TO.NUM(2024, 2, 29), CURRENT_DATE, CURRENT_TIMESTAMP, a - -5, a ||\n"
         "b FROM t",
         D},
        {"SELECT UPPER(a), LOWER(b), EXTRACT(YEAR FROM d), EXTRACT(MONTH FROM d), EXTRACT(DAY FROM "
         "d), EXTRACT(HOUR FROM d), EXTRACT(MINUTE FROM d), EXTRACT(SECOND FROM d), SUBSTRING(a "
         "FROM 1), SUBSTRING(a FROM 1 FOR 2), a || b, CAST(a AS CHARACTER), CAST(a AS INT), "
         "INTERVAL '5' DAY, INTERVAL - '5' SECOND, d - INTERVAL '1' DAY FROM t",
         A},
        // CASE, COALESCE, ENUM_DESCRIPTION, TEXT_CONTENT.
        {"SELECT CASE a WHEN 1 THEN 'x' WHEN 2 THEN NULL ELSE 'y' END, CASE WHEN a = 1 AND b = 2 "
         "THEN 1 ELSE NULL END, CASE WHEN NOT (a = 1) OR b = 2 THEN 2 WHEN c IS NULL THEN 3 END, "
         "ENUM_DESCRIPTION(a), ENUM_DESCRIPTION(t.a, 'de'), TEXT_CONTENT(a), "
         "TEXT_CONTENT(a, 'nl') FROM t",
         D},
        {"SELECT COALESCE(a, b), COALESCE(a, b, c) FROM t", A},
        // GROUP BY and HAVING with set functions.
        {"SELECT a, COUNT(*) FROM t GROUP BY a, t.b, _compnr HAVING COUNT(*) > 1 AND (SUM(b) < 10 "
         "OR NOT MIN(c) = 0)",
         D},
        // DELETE and UPDATE.
        {"DELETE FROM t WHERE a = 1", D},
        {"DELETE FROM t x", D},
        {"DELETE FROM t AS x WHERE x.a REFERS TO u", D},
        {"UPDATE t SET a = 1, b = ?, c = :p, d = CURRENT_DATE, e = DATE '2024-01-01', f = "
         "TIMESTAMP '2024-01-01 00:00:00', g = -5, h = 2.5, i = 'x', j = X'00', k = EMPTY, l = "
         "tcdom.value, m = CURRENT_TIMESTAMP, n = DATE.TO.NUM(2024, 1, 1), o = - 1.5 WHERE a = 2",
         D},
        {"UPDATE t x SET x.a = DATE.NUM()", A},
    };
    return corpus;
}

}  // namespace sqlgrammar
