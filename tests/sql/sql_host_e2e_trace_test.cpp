// The traces of one statement's analysis over a real dictionary table (tccom005, served by our
// driver): the logical tree after the parse and after name resolution with the select targets,
// and the execution tree before and after optimisation; and the errors Prepare records, with
// the line of the element at fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "db/lib/sql/Statement/SQLStatement.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

// The first diagnostic record: "<state> <native> line <n>: <text>".
std::string Diag(SQLStatement &st) {
    char state[6] = {}, text[1024] = {};
    int native = 0, line = 0;
    int16_t length = 0;
    if (st.GetDiagRec(state, &native, text, &length, &line) != 0) return "<none>";
    return std::string(state) + " " + std::to_string(native) + " line " + std::to_string(line) +
           ": " + text;
}

const char kAfterParse[] = R"(SQL validated tree after parse:
VTClearUnref(
   Child:
      VTProject(
         VTSelectItem(code,NULL,NULL),
         VTSelectItem(Add(Identifier(cnt),IntegerConst(1)),NULL,NULL)
         Child:
            VTFilter(
               SearchCond: 
                  And(
                     Comparison(
                        ( Identifier(name) )
                        =
                        ( ParameterRef(Parameter(id=2,<Undefined>,ZSQL_UNDEFINED)) )
                     )
                     , Comparison(
                        ( Identifier(qty) )
                        >
                        ( IntegerConst(5) )
                     )
                     
                  )
               Child: 
                  VTMultiJoin(
                     ForUpdate: False
                     TableReferences:
                        PTTable(
                           IsHidden: False
                           Correlation name: tccom005
                           VTTable(
                              Id: 0
                              TableName: tccom005
                              Alias: NULL
                              ForUpdate: False
                              Compnr restrictions: Id: 1 Restrictions: []
                              Schema: Schema(
                                 0: ColumnDescriptor("code",ZSQL_STRING,length=6,depth=1)
                                 1: ColumnDescriptor("name",ZSQL_STRING,length=10,depth=1)
                                 2: ColumnDescriptor("qty",ZSQL_INTEGER,length=2,depth=1)
                                 3: ColumnDescriptor("cnt",ZSQL_INTEGER,length=4,depth=1)
                                 4: ColumnDescriptor("amount",ZSQL_REAL,length=8,depth=1)
                                 5: ColumnDescriptor("rate",ZSQL_REAL,length=4,depth=1)
                                 6: ColumnDescriptor("day",ZSQL_DATE,length=4,depth=1)
                                 7: ColumnDescriptor("stamp",ZSQL_TIMESTAMP,length=4,depth=1)
                                 8: ColumnDescriptor("bytes",ZSQL_RAW,length=4,depth=1)
                                 9: ColumnDescriptor("nums",ZSQL_INTEGER,length=4,depth=3)
                                 10: ColumnDescriptor("rcd_utc",ZSQL_TIMESTAMP,length=4,depth=1)
                                 PseudoCol("_index1", ColIds: 0 )
                                 PseudoCol("_index2", ColIds: 1 0 )
                              )
                           )
                        )
                  )
            )
      )
)
)";

const char kAfterResolving[] = R"(SQL validated tree after resolving column names:
VTClearUnref(
   Child:
      VTProject(
         Projection:
            ColumnRef(0,0),Add(ColumnRef(0,3),IntegerConst(1))
         Child:
            VTFilter(
               SearchCond: 
                  And(
                     Comparison(
                        ( ColumnRef(0,1) )
                        =
                        ( ParameterRef(Parameter(id=2,<Undefined>,ZSQL_UNDEFINED)) )
                     )
                     , Comparison(
                        ( ColumnRef(0,2) )
                        >
                        ( IntegerConst(5) )
                     )
                     
                  )
               Child: 
                  VTTable(
                     Id: 0
                     TableName: tccom005
                     Alias: NULL
                     ForUpdate: False
                     Compnr restrictions: Id: 1 Restrictions: []
                     Schema: Schema(
                        0: ColumnDescriptor("code",ZSQL_STRING,length=6,depth=1)
                        1: ColumnDescriptor("name",ZSQL_STRING,length=10,depth=1)
                        2: ColumnDescriptor("qty",ZSQL_INTEGER,length=2,depth=1)
                        3: ColumnDescriptor("cnt",ZSQL_INTEGER,length=4,depth=1)
                        4: ColumnDescriptor("amount",ZSQL_REAL,length=8,depth=1)
                        5: ColumnDescriptor("rate",ZSQL_REAL,length=4,depth=1)
                        6: ColumnDescriptor("day",ZSQL_DATE,length=4,depth=1)
                        7: ColumnDescriptor("stamp",ZSQL_TIMESTAMP,length=4,depth=1)
                        8: ColumnDescriptor("bytes",ZSQL_RAW,length=4,depth=1)
                        9: ColumnDescriptor("nums",ZSQL_INTEGER,length=4,depth=3)
                        10: ColumnDescriptor("rcd_utc",ZSQL_TIMESTAMP,length=4,depth=1)
                        PseudoCol("_index1", ColIds: 0 )
                        PseudoCol("_index2", ColIds: 1 0 )
                     )
                  )
            )
      )
)
SQL Select targets:
   [0] tccom005.code (derived)
   [1] <NULL> (derived)
)";

const char kExecutionTree[] = R"(SQL execution tree before optimization:
[4]SQLRSClearUnref(
   Child:
      [3]SQLRSProject(
         Projection list: ColumnRef(0,0), Add(
         ColumnRef(0,3)
         IntegerConst(Int:1)
         )
         Child: [2]SQLRSFilter(
            Filter: And(
               Comparison
                  ColumnRef(0,1)
                  EQUAL
                  ParameterRef(
                  Parameter(id=2,Str(1):'a',ZSQL_STRING,strLength=1)
                  )
               Comparison
                  ColumnRef(0,2)
                  GREATER_THAN
                  IntegerConst(Int:5)
            )
            Child: [1]SQLRSNetFetch(
               Column Descriptors: 
                  0: ColumnDescriptor("code",ZSQL_STRING,length=6,depth=1)
                  1: ColumnDescriptor("name",ZSQL_STRING,length=10,depth=1)
                  2: ColumnDescriptor("qty",ZSQL_INTEGER,length=2,depth=1)
                  3: ColumnDescriptor("cnt",ZSQL_INTEGER,length=4,depth=1)
                  4: ColumnDescriptor("amount",ZSQL_REAL,length=8,depth=1)
                  5: ColumnDescriptor("rate",ZSQL_REAL,length=4,depth=1)
                  6: ColumnDescriptor("day",ZSQL_DATE,length=4,depth=1)
                  7: ColumnDescriptor("stamp",ZSQL_TIMESTAMP,length=4,depth=1)
                  8: ColumnDescriptor("bytes",ZSQL_RAW,length=4,depth=1)
                  9: ColumnDescriptor("nums",ZSQL_INTEGER,length=4,depth=3)
                  10: ColumnDescriptor("rcd_utc",ZSQL_TIMESTAMP,length=4,depth=1)
               TokenString: "SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom005' SQLNWTbs2 1 SQLNWTtoken SQLNWTNoIndexHints "
            )
         )
      )
)
SQL execution tree after optimization:
[4]SQLRSClearUnref(
   Child:
      [1]SQLRSNetFetch(
         Column Descriptors: 
            0: ColumnDescriptor("code",ZSQL_STRING,length=6,depth=1)
            1: ColumnDescriptor("NULL",ZSQL_INTEGER,length=0,depth=1)
         TokenString: "SQLNWTtoken SQLNWTRSProject SQLNWTtoken SQLNWTAll SQLNWTbs2 2 SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 0 SQLNWTtoken SQLNWTVEAdd SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 3 SQLNWTtoken SQLNWTVEIntegerConst SQLNWTbs4 1 SQLNWTtoken SQLNWTRSFilter SQLNWTtoken SQLNWTSCAnd SQLNWTbs2 2 SQLNWTtoken SQLNWTSCEquals SQLNWTbs2 1 SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 1 SQLNWTtoken SQLNWTVEParameterRef SQLNWTbs4 2 SQLNWTtoken SQLNWTTypeString SQLNWTbs4 1 SQLNWTbs4 1 SQLNWTtoken SQLNWTSCGreaterThan SQLNWTbs2 1 SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 2 SQLNWTtoken SQLNWTVEIntegerConst SQLNWTbs4 5 SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom005' SQLNWTbs2 1 SQLNWTtoken SQLNWTNoIndexHints "
      )
)
)";

// The program prepares the query under trace class 0x1 and executes it under 0x2; "[prepare]"
// and "[exec]" head what each wrote.
TEST_F(HostE2E, TracesOfTheAnalysisOfAOneTableQuery) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e_trace");
        SQLStatement st;
        {
            zdbtest::SqlTraceCapture trace("1");
            const int prepared = st.Prepare(
                "SELECT code, cnt + 1 FROM tccom005 WHERE name = ? AND qty > 5 AS SET WITH 10 ROWS",
                s, 0x204);
            std::printf("[prepare] %d\n%s", prepared, trace.Text().c_str());
        }
        REQUIRE(st.BindString(0, "a", 1) == 0);
        {
            zdbtest::SqlTraceCapture trace("2");
            const int executed = st.Exec(1, nullptr);
            std::printf("[exec] %d\n%s", executed, trace.Text().c_str());
        }
        REQUIRE(st.Close() == 0);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, std::string("[prepare] 0\n") + kAfterParse + kAfterResolving + "[exec] 0\n" +
                         kExecutionTree)
        << r.err;
}

TEST_F(HostE2E, PrepareRecordsErrorsAtTheirLines) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("sql_host_e2e_trace");
        for (const char *text : {"SELECT code FROM nosuch", "SELECT code,\n  nosuch FROM tccom005",
                                 "SELECT code\nFROM tccom005\nAS SET WITH 0 ROWS"}) {
            SQLStatement bad;
            const int prepared = bad.Prepare(text, s, 0x204);
            std::printf("%d %s\n", prepared, Diag(bad).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "-1 42I04 302 line 1: Unknown table 'nosuch'\n"
              "-1 42I03 302 line 2: Unknown column 'nosuch'\n"
              "-1 QP050 302 line 3: Invalid maximum rows value: 0\n")
        << r.err;
}

}  // namespace
