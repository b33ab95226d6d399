// The remote table fetch against our driver, started by the library's connection layer: a fetch
// as the root of a tree is prepared, attached, executed and read through the network agent, with
// its rows per block, row limit, skipping, breaking and re-attaching; and the text reader reads
// the texts table through its own tree of row sources (fetch, filter, projection, sort): the
// lines of one text in one language joined in order with the final blanks cut, NULL for a text
// without lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTextReader.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "platform/al_log.h"
#include "support/driver_exchange.h"
#include "support/driver_installation.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kInsert = 22;

class NetFetchDriver : public DriverInstallationTest {
  protected:
    NetFetchDriver() { check_leaks = true; }
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        DdTableDump texts("zttxt010");
        texts.column("ctxt", "tclong")
            .column("clan", "tcname")
            .column("seqe", "tcint")
            .column("text", "tcname")
            .key(1, {"ctxt", "clan", "seqe"});
        dd.write(texts);
        tabledef("tccom:*:informix1\nzttxt:*:informix1\n");
    }
};

void put_be(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

struct Line {
    int company;
    int number;
    const char *language;
    int sequence;
    const char *text;
};

// A session that creates zttxt010 for every company of `lines` and stores the lines.
struct Program {
    int session = 0;

    // Logs on and starts the session the first time; creates the tables unless `create` is
    // false.
    void open(const std::vector<Line> &lines, bool create = true) {
        if (session == 0) {
            init_and_logon("sql_netfetch_driver_test");
            session = zdb_start_session("s");
        }
        dd_table *table = ddtable("zttxt010");
        REQUIRE(table != nullptr);
        std::vector<int> created;
        for (const Line &l : lines) {
            std::vector<unsigned char> row(table->default_row,
                                           table->default_row + table->internal_length);
            row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
            c_cursor *cursor = nullptr;
            REQUIRE(zdb_open(&cursor, "zttxt010", l.company, row.data(), 0, session) == 0);
            bool known = false;
            for (int c : created) known = known || c == l.company;
            if (!known && create) {
                int32_t arg = 0;
                REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &arg, l.company) == 0);
                created.push_back(l.company);
            }
            auto at = [&](const char *column) {
                const dd_column *c = ddcolumn((std::string("zttxt010.") + column).c_str());
                REQUIRE(c != nullptr);
                return row.data() + c->offset;
            };
            auto text = [&](const char *column, const char *value) {
                const dd_column *c = ddcolumn((std::string("zttxt010.") + column).c_str());
                std::memset(at(column), ' ', static_cast<size_t>(c->size));
                std::memcpy(at(column), value, std::strlen(value));
            };
            put_be(at("ctxt"), static_cast<uint32_t>(l.number), 4);
            text("clan", l.language);
            put_be(at("seqe"), static_cast<uint32_t>(l.sequence), 2);
            text("text", l.text);
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, l.company) == 0);
            zdb_close(cursor);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    }
};

// The commands of each message the agent's packet trace shows as sent ("Prepare Attach Exec
// Fetch(2)"), with the operand of Fetch and SetMaxRows.
std::vector<std::string> sent(const std::string &trace) {
    std::vector<std::string> out;
    static const std::regex kCommand(
        "SQLNWTtoken SQLNWT(?:Packet)?(Prepare|Attach|BindParams|SetTimeOut|SetMaxRows|Exec|Fetch|"
        "Break|Close|Destroy|SkipRows|LanguageLevel) (SQLNWTbs4 (-?\\d+))?");
    bool sending = false;
    for (const std::string &line : text_lines(trace)) {
        if (line.find("Client sending packet buffer") != std::string::npos) {
            sending = true;
            out.emplace_back();
            continue;
        }
        if (line.find("Client receiv") != std::string::npos) sending = false;
        if (!sending) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), kCommand), end; m != end; ++m) {
            std::string command = (*m)[1];
            if (command == "Fetch" || command == "SetMaxRows") command += "(" + (*m)[3].str() + ")";
            out.back() += (out.back().empty() ? "" : " ") + command;
        }
    }
    return out;
}

void step(SqlTraceCapture &trace, const std::string &name, const std::string &result) {
    std::string line = name + ": " + result;
    for (const std::string &m : sent(trace.Take())) line += " | " + m;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<std::string> steps(const ChildResult &r) {
    std::vector<std::string> out;
    for (const std::string &line : text_lines(r.out))
        if (line.find(": ") != std::string::npos) out.push_back(line);
    return out;
}

std::string trimmed(const SQLValueStore &s) {
    if (s.IsNull()) return "NULL";
    std::string t(s.GetString(), static_cast<size_t>(s.GetLength()));
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

// "<ctxt> <clan> <seqe> <text>" of the fetch's current row, or "end".
std::string row(SQLRowSource &f, int more) {
    if (!more) return "end";
    return std::to_string(f.GetValueStoreAddr(0)->GetInteger()) + " " +
           trimmed(*f.GetValueStoreAddr(1)) + " " +
           std::to_string(f.GetValueStoreAddr(2)->GetInteger()) + " " +
           trimmed(*f.GetValueStoreAddr(3));
}

const std::vector<Line> kLines = {
    {5, 7, "e", 2, "ld"}, {5, 7, "e", 1, "hello, wor"}, {5, 7, "d", 1, "hallo"},
    {5, 9, "e", 1, ""},   {1, 7, "e", 1, "other"},
};

TEST_F(NetFetchDriver, FetchRunsItsStatementThroughTheAgent) {
    const ChildResult r = program([] {
        Program p;
        p.open(kLines);
        SqlTraceCapture trace("200");
        try {
            std::unique_ptr<SQLRSNetFetch> f(CreateTextTableFetch(5));
            SQLRSPrepareContext context;
            f->Prepare(&context);
            f->Attach(p.session);
            f->SetBufferSize(2);
            f->SetMaxRows(-1);
            f->Exec();
            step(trace, "exec", "");
            for (int i = 1; i <= 5; ++i)
                step(trace, "fetch " + std::to_string(i), row(*f, f->Fetch()));
            f->Break();
            f->SetMaxRows(1);
            f->Exec();
            step(trace, "limited 1", row(*f, f->Fetch()));
            step(trace, "limited 2", row(*f, f->Fetch()));
            f->Break();
            f->SetMaxRows(-1);
            f->Exec();
            step(trace, "skip", std::to_string(f->SkipRows(2)));
            step(trace, "after skip", row(*f, f->Fetch()));
            f->Break();
            // Off the session and on again: the statement runs as before.
            f->Close();
            f->Attach(p.session);
            f->Exec();
            step(trace, "again", row(*f, f->Fetch()));
        } catch (const SQLException &e) {
            std::printf("failed: %s %d %s\n", e.SqlState(), e.NativeError(),
                        e.MessageText().Text());
        }
        std::fflush(stdout);
    });
    expect_ok(r);
    // Our driver scans in the order the rows were stored. A row limit of none travels as 0. The
    // block that gives the last rows brings the end: no request follows for it.
    const std::vector<std::string> want = {
        "exec:  | LanguageLevel",
        "fetch 1: 7 e 2 ld | Prepare Attach SetMaxRows(0) Exec Fetch(2)",
        "fetch 2: 7 e 1 hello, wor",
        "fetch 3: 7 d 1 hallo | Fetch(2)",
        "fetch 4: 9 e 1 ",
        "fetch 5: end",
        "limited 1: 7 e 2 ld | Break SetMaxRows(1) Exec Fetch(2)",
        "limited 2: end",
        "skip: 2 | Break SetMaxRows(0) Exec SkipRows",
        "after skip: 7 d 1 hallo | Fetch(2)",
        "again: 7 e 2 ld | Break Close Attach Exec Fetch(2)",
    };
    EXPECT_EQ(steps(r), want) << r.out << r.err;
}

TEST_F(NetFetchDriver, TextReaderReadsTheTextsTableThroughItsTree) {
    const ChildResult r = program([] {
        Program p;
        p.open(kLines);
        SQLTextReader::SetTreeFactory(nullptr);
        struct Read {
            int company, number;
            char language;
        } reads[] = {{5, 7, 'e'}, {5, 7, 'd'}, {5, 8, 'e'}, {5, 7, 'f'}, {1, 7, 'e'}};
        for (const Read &read : reads) {
            SQLValueStore result;
            try {
                SQLTextReader::Instance().ReadText(read.company, read.number, read.language,
                                                   p.session, &result);
                const std::string text =
                    result.IsNull() ? "NULL"
                                    : "'" +
                                          std::string(result.GetString(),
                                                      static_cast<size_t>(result.GetLength())) +
                                          "'";
                std::printf("%d %d %c: %s\n", read.company, read.number, read.language,
                            text.c_str());
            } catch (const SQLException &e) {
                std::printf("%d %d %c: %s %d\n", read.company, read.number, read.language,
                            e.SqlState(), e.NativeError());
            }
        }
        SQLTextReader::Destroy();
        std::fflush(stdout);
    });
    expect_ok(r);
    // The lines in sequence order (stored the other way round), the first filling its column.
    const std::vector<std::string> want = {
        "5 7 e: 'hello, world'", "5 7 d: 'hallo'", "5 8 e: NULL", "5 7 f: NULL", "1 7 e: 'other'",
    };
    EXPECT_EQ(steps(r), want) << r.out << r.err;
}

// The tree of SELECT DISTINCT text FROM zttxt010 WHERE ctxt = ? AND clan = 'e' AND
// ctxt = ? ORDER BY 1 DESC HINT BUFFER 500 ROWS (company 5), with the one parameter twice.
SQLRowSource *SelectTree(SQLParameter *number) {
    SQLSchemaPtr schema = SQLSchema::Lookup("zttxt010");
    auto col = [&](const char *name) {
        const int c = schema->FindColumn(name);
        return new SQLRSSCColumnRef(schema->GetColumnDescriptor(c), 0, c);
    };
    auto cmp = [](SQLRSSCValueExpr *a, SQLRSSCValueExpr *b) {
        auto *l = new pSQLRSSCValueExprList(), *r = new pSQLRSSCValueExprList();
        l->Append(a);
        r->Append(b);
        return new SQLRSSCComparison(l, 0, r);
    };
    auto *conjuncts = new pSQLRSSCSearchCondList();
    conjuncts->Append(cmp(col("ctxt"), new SQLRSSCParameterRef(number)));
    conjuncts->Append(cmp(col("clan"), new SQLRSSCStringConst(1, "e")));
    conjuncts->Append(cmp(col("ctxt"), new SQLRSSCParameterRef(number)));
    SQLRowSource *tree = new SQLRSFilter(CreateTextTableFetch(5), new SQLRSSCAnd(conjuncts));
    auto *items = new SQLRSSCValueExprRefPtrList();
    SQLRSSCValueExprRefPtr ref;
    ref.New(col("text"));
    items->Append(ref);
    tree = new SQLRSProject(tree, items, 1);
    auto *keys = new SQLSortSpecList();
    keys->Append(SQLSortSpec{0, -1, 1});
    tree = new SQLRSSort(tree, keys, 1);
    SQLHints hints;
    hints.SetBufferSize(500);
    return new SQLRSHints(hints, tree);
}

// The classes of the tree from the root down the first inputs, "A > B > ...".
std::string Shape(SQLRowSource *tree) {
    std::string out;
    for (SQLRowSource *n = tree; n != nullptr;) {
        out += (out.empty() ? "" : " > ") + std::string(n->ClassName());
        if (auto *h = dynamic_cast<SQLRSHints *>(n))
            n = h->GetChild();
        else if (auto *s = dynamic_cast<SQLRSSort *>(n))
            n = s->GetChild();
        else if (auto *p = dynamic_cast<SQLRSProject *>(n))
            n = p->GetChild();
        else if (auto *f = dynamic_cast<SQLRSFilter *>(n))
            n = f->GetChild();
        else
            n = nullptr;
    }
    return out;
}

// The same statement run with its work left in the library and pushed into the fetch: the
// optimised tree is the fetch alone, its parameter bound once, 500 rows asked per block, and the
// rows are those the library computes itself.
TEST_F(NetFetchDriver, PushedWorkGivesTheRowsOfTheLocalTree) {
    const ChildResult r = program([] {
        Program p;
        p.open(kLines);
        p.open({{5, 7, "e", 3, "ld"}, {5, 8, "e", 3, "else"}}, false);
        SQLParameter number(ZSQL_INTEGER);
        number.SetInteger(7);
        try {
            for (int pushed = 0; pushed < 2; ++pushed) {
                SqlTraceCapture trace("200");
                SQLRowSource *tree = SelectTree(&number);
                if (pushed) tree = tree->Optimize();
                const std::string shape = Shape(tree);
                std::string parameters;
                SQLRowSource *leaf = tree;
                if (auto *h = dynamic_cast<SQLRSHints *>(tree)) leaf = h->GetChild();
                if (auto *f = dynamic_cast<SQLRSNetFetch *>(leaf))
                    parameters = " parameters " + std::to_string(f->GetParameters().Count());
                SQLRSPrepareContext context;
                tree->Prepare(&context);
                tree->Attach(p.session);
                tree->SetMaxRows(-1);
                tree->Exec();
                std::string rows;
                while (tree->Fetch()) rows += " '" + trimmed(*tree->GetValueStoreAddr(0)) + "'";
                tree->Close();
                delete tree;
                const std::string name = pushed ? "pushed" : "local";
                step(trace, name, shape + parameters);
                std::printf("%s rows:%s\n", name.c_str(), rows.c_str());
            }
        } catch (const SQLException &e) {
            std::printf("failed: %s %d %s\n", e.SqlState(), e.NativeError(),
                        e.MessageText().Text());
        }
        std::fflush(stdout);
    });
    expect_ok(r);
    const std::vector<std::string> want = {
        "local: SQLRSHints > SQLRSSort > SQLRSProject > SQLRSFilter > SQLRSNetFetch | "
        "LanguageLevel | Prepare Attach Exec Fetch(5) | Fetch(5)",
        "local rows: 'ld' 'hello, wor'",
        // The first fetch's statement is destroyed with the next message.
        "pushed: SQLRSNetFetch parameters 1 | Destroy Prepare Attach BindParams SetMaxRows(0) Exec "
        "Fetch(500)",
        "pushed rows: 'ld' 'hello, wor'",
    };
    EXPECT_EQ(steps(r), want) << r.out << r.err;
}

// A fetch correlated with the row around it (WHERE ctxt = outer column): the outer value is
// taken afresh at every Exec.
TEST_F(NetFetchDriver, OuterColumnIsBoundAtEveryExec) {
    const ChildResult r = program([] {
        Program p;
        p.open(kLines);
        try {
            std::unique_ptr<SQLRSNetFetch> f(CreateTextTableFetch(5));
            SQLSchemaPtr schema = SQLSchema::Lookup("zttxt010");
            const int ctxt = schema->FindColumn("ctxt"), seqe = schema->FindColumn("seqe");
            auto *l = new pSQLRSSCValueExprList(), *r = new pSQLRSSCValueExprList();
            l->Append(new SQLRSSCColumnRef(schema->GetColumnDescriptor(ctxt), 0, ctxt));
            // Column 0 of the outer row, an integer.
            r->Append(new SQLRSSCColumnRef(schema->GetColumnDescriptor(ctxt), -1, 0));
            SQLRSSCSearchCond *remainder = nullptr;
            f->PushFilter(new SQLRSSCComparison(l, 0, r), &remainder);
            REQUIRE(remainder == nullptr);

            SQLValueStore outer;
            SQLRSPrepareContext context;
            auto **stores = new SQLValueStore *[1];
            stores[0] = &outer;
            context.PushLevel(f.get(), stores, 1);
            f->Prepare(&context);
            context.PopLevel();
            f->Attach(p.session);
            for (int number : {7, 9, 8}) {
                outer.SetInteger(number);
                f->Exec();
                // Without ORDER BY the rows come in the driver's order: shown sorted.
                std::vector<std::string> rows;
                while (f->Fetch())
                    rows.push_back(std::to_string(f->GetValueStoreAddr(seqe)->GetInteger()) + ":" +
                                   trimmed(*f->GetValueStoreAddr(schema->FindColumn("text"))));
                f->Break();
                std::sort(rows.begin(), rows.end());
                std::string text;
                for (const std::string &row : rows) text += " " + row;
                std::printf("outer %d:%s\n", number, rows.empty() ? " none" : text.c_str());
            }
        } catch (const SQLException &e) {
            std::printf("failed: %s %d %s\n", e.SqlState(), e.NativeError(),
                        e.MessageText().Text());
        }
        std::fflush(stdout);
    });
    expect_ok(r);
    const std::vector<std::string> want = {
        "outer 7: 1:hallo 1:hello, wor 2:ld",
        "outer 9: 1:",
        "outer 8: none",
    };
    EXPECT_EQ(steps(r), want) << r.out << r.err;
}

}  // namespace
