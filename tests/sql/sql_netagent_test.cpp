// The network agent client against our driver, started by the library's connection layer: a
// table scan's statement sends nothing until its first fetch, then everything in one message;
// rows come back in blocks and are decoded into value stores; Break, Close and Destroy travel
// with the next message; a driver that misses the table's dictionary gets it and the rows follow;
// a statement re-attached to another driver is destroyed on the old one; the session and driver
// ends send what is queued. What was sent is read from the agent's packet trace and counted
// against the driver's request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLNetAgentClient.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_state.h"
#include "platform/al_log.h"
#include "support/driver_exchange.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "support/sql_scan_table.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

constexpr int kInsert = 22;

class SqlNetAgent : public DriverInstallationTest {
  protected:
    SqlNetAgent() { check_leaks = true; }
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        dd.write_data_languages({"eng", "deu"});
        khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        dd.write(sql_scan_table(false));
        tabledef("tccom:*:informix2\ntcsql:*:informix1\n");
    }
    // The SQL messages a driver answered.
    size_t messages(int server) const { return requests(server, "SQL_MESSAGE").size(); }
};

void put_be(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

// A session with a cursor on tcsql001 for company 1 over a raw row buffer.
struct Program : RowTable {
    int session = 0;

    void open(bool create) {
        init_and_logon("sql_netagent_test");
        session = zdb_start_session("s");
        RowTable::open("tcsql001", session, create);
    }
    // Rows "<code>" with qty (n, -n), descr ("d<n>", "D<n>") and small -7n, in this order.
    void store_rows(const std::vector<std::string> &codes) {
        int n = 0;
        for (const std::string &code : codes) {
            ++n;
            text("code", code.c_str(), 6);
            put_be(at("qty", 0), static_cast<uint32_t>(n), 4);
            put_be(at("qty", 1), static_cast<uint32_t>(-n), 4);
            text("descr", ("d" + std::to_string(n)).c_str(), 11, 0);
            text("descr", ("D" + std::to_string(n)).c_str(), 11, 1);
            at("descr", 0)[10] = 'A';
            at("descr", 1)[10] = 'A';
            put_be(at("small"), static_cast<uint32_t>(-7 * n), 2);
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    }
};

// A remote scan of tcsql001 company 1 through the agent, with value stores of its own.
struct Scan {
    SQLRSNetFetch fetch{"tcsql001", 1, nullptr};
    std::vector<SQLValueStore> stores;
    std::vector<SQLValueStore *> pointers;
    std::vector<SQLColumnDescriptor> descriptors;
    int id = 0;

    explicit Scan(int rowsPerBlock) : stores(static_cast<size_t>(fetch.DoGetNumCols())) {
        SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
        for (int i = 0; i < fetch.DoGetNumCols(); ++i) {
            pointers.push_back(&stores[static_cast<size_t>(i)]);
            descriptors.push_back(*fetch.DoGetColumnDescriptor(i));
        }
        id = agent.Create(0, fetch.GetTokenString());
        agent.SetResultColumns(id, static_cast<int>(stores.size()), pointers.data(),
                               descriptors.data());
        agent.SetBufferSize(id, rowsPerBlock);
    }
    void attach(int session, const SQLDBInstance *instance = nullptr) {
        if (instance == nullptr) instance = fetch.GetDBInstance();
        SQLNetAgentClient::Instance().Attach(id, session, instance->GetServerList());
    }
    // "<code> <qty0> <qty1> <descr eng> <descr deu> <small>" of the current row.
    std::string row() const {
        auto text = [](const SQLValueStore &s) {
            std::string t(s.GetString(), static_cast<size_t>(s.GetLength()));
            return t.substr(0, t.find_last_not_of(' ') + 1);
        };
        return text(stores[0]) + " " + std::to_string(stores[1].GetElement(0).GetInteger()) + " " +
               std::to_string(stores[1].GetElement(1).GetInteger()) + " " +
               stores[7].GetElement(0).GetLanguage() + ":" + text(stores[7].GetElement(0)) + " " +
               stores[7].GetElement(1).GetLanguage() + ":" + text(stores[7].GetElement(1)) + " " +
               std::to_string(stores[8].GetInteger());
    }
    // Fetches one row: its text, or "end".
    std::string next() {
        return SQLNetAgentClient::Instance().Fetch(id) ? row() : std::string("end");
    }
};

// The messages the agent's packet trace shows as sent, one text each: the commands in order,
// with the operand of Fetch, SetMaxRows and SetTimeOut ("Prepare Attach Exec Fetch(2)").
std::vector<std::string> sent(const std::string &trace) {
    std::vector<std::string> out;
    static const std::regex kCommand(
        "SQLNWTtoken SQLNWT(?:Packet)?(Prepare|Attach|BindParams|SetTimeOut|SetMaxRows|Exec|Fetch|"
        "Break|Close|Destroy|SkipRows|LanguageLevel|HandlePendingPackets) (SQLNWTbs4 (-?\\d+))?");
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
            if (command == "Fetch" || command == "SetMaxRows" || command == "SetTimeOut")
                command += "(" + (*m)[3].str() + ")";
            out.back() += (out.back().empty() ? "" : " ") + command;
        }
    }
    return out;
}

// Prints one step of a program: "<step>: <rows or result> | <message> | <message>".
void step(SqlTraceCapture &trace, const std::string &name, const std::string &result) {
    std::string line = name + ": " + result;
    for (const std::string &m : sent(trace.Take())) line += " | " + m;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The lines of a program's output that start with `prefix`.
std::vector<std::string> lines(const ChildResult &r) {
    std::vector<std::string> out;
    for (const std::string &line : text_lines(r.out))
        if (line.find(": ") != std::string::npos && line.compare(0, 5, "line ") != 0)
            out.push_back(line);
    return out;
}

std::string describe(const SQLException &e) {
    return std::string(e.SqlState()) + " " + std::to_string(e.NativeError()) + " " +
           e.MessageText().Text();
}

TEST_F(SqlNetAgent, RequestsWaitForTheFirstFetchAndTravelInOneMessage) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows({"C3", "A1", "B2"});
        SqlTraceCapture trace("200");
        SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
        Scan scan(2);
        scan.attach(p.session);
        step(trace, "attach", "");
        step(trace, "exec", std::to_string(agent.Exec(scan.id)));
        step(trace, "fetch 1", scan.next());
        step(trace, "fetch 2", scan.next());
        step(trace, "fetch 3", scan.next());
        step(trace, "fetch 4", scan.next());
        // Executed again with a parameter, a row limit and a deadline already passed.
        agent.Break(scan.id);
        SQLParameter parameter(ZSQL_INTEGER);
        parameter.SetInteger(7);
        List<const SQLParameter *> parameters;
        parameters.Append(&parameter);
        agent.BindParameters(scan.id, parameters);
        agent.SetMaxRows(scan.id, 1);
        agent.SetTimeOut(scan.id, SQLWallClockSeconds() - 30);
        step(trace, "exec again", std::to_string(agent.Exec(scan.id)));
        step(trace, "fetch 5", scan.next());
        step(trace, "fetch 6", scan.next());
        // Skipping: one row, then the next is fetched.
        agent.Break(scan.id);
        agent.Exec(scan.id);
        step(trace, "skip", std::to_string(agent.SkipRows(scan.id, 1)));
        step(trace, "fetch 7", scan.next());
        // Rows per block 0: the resource rds_full (5).
        Scan other(0);
        other.attach(p.session);
        step(trace, "other fetch", other.next());
        // Close and Destroy wait for the next message on the connection.
        agent.Break(other.id);
        agent.Close(other.id);
        agent.Destroy(other.id);
        step(trace, "queued", std::to_string(agent.GetDriverState(scan.id)));
        step(trace, "fetch 8", scan.next());
        agent.Break(scan.id);
        agent.Exec(scan.id);
        step(trace, "fetch 9", scan.next());
    });
    expect_ok(r);
    const std::vector<std::string> want = {
        "attach:  | LanguageLevel",
        "exec: 0",
        "fetch 1: C3 1 -1 eng:d1 deu:D1 -7 | Prepare Attach Exec Fetch(2)",
        "fetch 2: A1 2 -2 eng:d2 deu:D2 -14",
        "fetch 3: B2 3 -3 eng:d3 deu:D3 -21 | Fetch(2)",
        "fetch 4: end",
        "exec again: 0",
        "fetch 5: C3 1 -1 eng:d1 deu:D1 -7 | Break BindParams SetMaxRows(1) SetTimeOut(1) Exec "
        "Fetch(2)",
        "fetch 6: end",
        "skip: 1 | Break Exec SkipRows",
        "fetch 7: A1 2 -2 eng:d2 deu:D2 -14 | Fetch(2)",
        "other fetch: C3 1 -1 eng:d1 deu:D1 -7 | Prepare Attach Exec Fetch(5)",
        "queued: 3",
        "fetch 8: B2 3 -3 eng:d3 deu:D3 -21",
        "fetch 9: C3 1 -1 eng:d1 deu:D1 -7 | Break Close Destroy Break Exec Fetch(2)",
    };
    EXPECT_EQ(lines(r), want) << r.out << r.err;
    // The driver answered exactly the messages the trace shows.
    EXPECT_EQ(messages(1), 8u);
}

// A new connection lacks the table's dictionary: the driver asks for it, the agent sends it and
// HandlePendingPackets, and the rows of the first fetch arrive in the same call.
TEST_F(SqlNetAgent, MissingDictionariesAreSentAndTheRowsFollow) {
    expect_ok(program([] {
        Program p;
        p.open(true);
        p.store_rows({"C3", "A1"});
    }));
    forget_requests();
    const ChildResult r = program([] {
        Program p;
        p.open(false);
        SqlTraceCapture trace("200");
        Scan scan(5);
        scan.attach(p.session);
        step(trace, "fetch 1", scan.next());
        step(trace, "fetch 2", scan.next());
        step(trace, "fetch 3", scan.next());
    });
    expect_ok(r);
    const std::vector<std::string> want = {
        "fetch 1: C3 1 -1 eng:d1 deu:D1 -7 | LanguageLevel | Prepare Attach Exec Fetch(5) | "
        "HandlePendingPackets",
        "fetch 2: A1 2 -2 eng:d2 deu:D2 -14",
        "fetch 3: end",
    };
    EXPECT_EQ(lines(r), want) << r.out << r.err;
    EXPECT_EQ(requests(1, "DD_INFO_TABLE").size(), 1u);
    EXPECT_EQ(messages(1), 3u);
}

// A statement re-attached through a session on another driver is destroyed on the old one (the
// Destroy goes with the session's end) and prepared again on the new one; that driver serves no
// tcsql table (the client sends it no dictionary of one), and its refusal comes back as the
// driver's diagnostic with the state it names. The driver's end destroys the statements created
// on it.
TEST_F(SqlNetAgent, ReattachingElsewhereDestroysAndPreparesAgain) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows({"C3"});
        SqlTraceCapture trace("200");
        SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
        Scan scan(5);
        scan.attach(p.session);
        step(trace, "fetch", scan.next());
        Scan kept(5);
        kept.attach(p.session);
        step(trace, "kept", kept.next());
        const SQLDBInstance elsewhere(1, "tccom001");
        agent.Break(scan.id);
        scan.attach(p.session, &elsewhere);
        step(trace, "reattach", std::to_string(agent.GetDriverState(scan.id)));
        try {
            scan.next();
            step(trace, "refetch", "no failure");
        } catch (const SQLException &e) {
            step(trace, "refetch",
                 describe(e) + " state " + std::to_string(agent.GetDriverState(scan.id)));
        }
        agent.Break(kept.id);
        agent.Close(kept.id);
        REQUIRE(zdb_logoff() == 0);
        step(trace, "logoff", std::to_string(agent.GetDriverState(kept.id)));
    });
    expect_ok(r);
    ASSERT_EQ(lines(r).size(), 5u) << r.out << r.err;
    EXPECT_EQ(lines(r)[0],
              "fetch: C3 1 -1 eng:d1 deu:D1 -7 | LanguageLevel | Prepare Attach Exec "
              "Fetch(5)");
    EXPECT_EQ(lines(r)[1], "kept: C3 1 -1 eng:d1 deu:D1 -7 | Prepare Attach Exec Fetch(5)");
    EXPECT_EQ(lines(r)[2], "reattach: 0 | LanguageLevel");
    EXPECT_EQ(
        lines(r)[3],
        "refetch: 42S02 513 table tcsql001001 has no dictionary state 0 | Prepare Attach Exec "
        "Fetch(5) | HandlePendingPackets")
        << r.out;
    // The Break and Destroy of the moved statement and the Break and Close of the other leave
    // with the session's end on informix1, then the driver's end destroys the statement still
    // there; the driver that refused the statement has nothing to destroy.
    EXPECT_EQ(lines(r)[4], "logoff: 0 | Break Destroy Break Close | Destroy") << r.out;
    EXPECT_EQ(messages(1), 5u);
    EXPECT_EQ(messages(2), 3u);
}

// A table command first sends the packets queued on the session's driver connection.
TEST_F(SqlNetAgent, TableCommandsSendTheQueuedPacketsFirst) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows({"C3", "A1"});
        SqlTraceCapture trace("200");
        SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
        Scan scan(5);
        scan.attach(p.session);
        step(trace, "fetch", scan.next());
        agent.Break(scan.id);
        agent.Close(scan.id);
        int32_t count = 0;
        REQUIRE(zdb_exec_table(p.cursor, C_TBL_NR_ROWS, &count, 1) == 0);
        step(trace, "count", std::to_string(count));
        // Nothing is left to send at the next one.
        REQUIRE(zdb_exec_table(p.cursor, C_TBL_NR_ROWS, &count, 1) == 0);
        step(trace, "count again", std::to_string(count));
    });
    expect_ok(r);
    const std::vector<std::string> want = {
        "fetch: C3 1 -1 eng:d1 deu:D1 -7 | LanguageLevel | Prepare Attach Exec Fetch(5)",
        "count: 2 | Break Close",
        "count again: 2",
    };
    EXPECT_EQ(lines(r), want) << r.out << r.err;
    // From the first SQL message on: LanguageLevel, the fetch, Break and Close, then the counts.
    std::vector<std::string> order;
    for (const std::string &line : requests(1)) {
        const std::string request = line.substr(0, line.find(' '));
        if (request == "SQL_MESSAGE" || (!order.empty() && request == "EXE_TBL_CNTR"))
            order.push_back(request);
    }
    const std::vector<std::string> want_order = {"SQL_MESSAGE", "SQL_MESSAGE", "SQL_MESSAGE",
                                                 "EXE_TBL_CNTR", "EXE_TBL_CNTR"};
    EXPECT_EQ(order, want_order) << r.err;
}

// An update or delete is sent whole at its Exec, without a Fetch, and waits for the driver's
// answer: the rows it processed. The statement stays attached.
TEST_F(SqlNetAgent, ExecOfAnUpdateSendsItsRequestAtOnce) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows({"A1", "B2"});
        SqlTraceCapture trace("200");
        SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
        SQLTokenString tokens;
        tokens.AppendToken(SQLNWTETDelete);
        tokens.AppendMemory(8, "tcsql001");
        tokens.AppendBs2(1);
        tokens.AppendToken(SQLNWTNull);
        const int id = agent.Create(0, tokens);
        const SQLDBInstance instance(1, "tcsql001");
        agent.Attach(id, p.session, instance.GetServerList());
        SQLParameter parameter(ZSQL_STRING);
        parameter.SetString("A1", 2);
        agent.BindParameter(id, &parameter);
        try {
            const int rows = agent.Exec(id);
            step(trace, "exec",
                 std::to_string(rows) + " state " + std::to_string(agent.GetDriverState(id)));
        } catch (const SQLException &e) {
            step(trace, "exec", describe(e) + " state " + std::to_string(agent.GetDriverState(id)));
        }
    });
    expect_ok(r);
    ASSERT_EQ(lines(r).size(), 1u) << r.out << r.err;
    EXPECT_EQ(lines(r)[0].substr(lines(r)[0].find(" | ")),
              " | LanguageLevel | Prepare Attach BindParams Exec")
        << r.out;
    EXPECT_EQ(lines(r)[0].substr(0, lines(r)[0].find(" | ")), "exec: 2 state 2") << r.out;
}

}  // namespace
