// The driver numbers a table's SQL columns from the dictionary a client sends it (DD_INFO_TABLE);
// the library numbers them from its own dictionary (SQLSchema::Lookup). Column references and
// result rows use these numbers on both sides, so the two must agree column for column: the same
// column, value type, element length and number of elements, for tables with arrays,
// multi-language columns, combined and key columns, inactive columns, reference counters, and
// with and without their own rcd_utc. The dictionary travels as the library's encoder writes it
// and is read by the driver's own reader.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "db/lib/sql/Schema/SQLSchema.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_wire.h"
#include "platform/al_stream.h"
#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_sql_schema.h"
#include "servers/driver/driver_store.h"
#include "servers/driver/driver_wire.h"
#include "support/dd_fixture.h"
#include "support/socket_pair.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kMlString = 512;

// Tables beside the sample ones: both reference counters and an inactive column between stored
// ones; an ML column among arrays with a combined key.
void write_tables(const DdFixture &dd) {
    DdTableDump counters("tcsql101");
    counters.column("Refcntu", "tclong")
        .column("code", "tccode")
        .column("gone", "tcname")
        .inactive()
        .column("rate", "tcrate")
        .column("Refcntd", "tclong")
        .column("flag", "tcbool")
        .column("kind", "tcstat")
        .column("when", "tcutc")
        .key(1, {"code"});
    dd.write(counters);
    DdTableDump mixed("tcsql102");
    mixed.column("aa", "tclong")
        .depth(4)
        .column("bb", "tcint")
        .combined("ab", {"aa", "bb"})
        .column("tt", "tcdesc")
        .multilang()
        .column("mm", "tcmemo")
        .depth(2)
        .column("rr", "tcraw")
        .column("nn", "tcnum")
        .column("rcd_utc", "tcutc")
        .key(1, {"ab"})
        .key(2, {"tt", "bb"}, true);
    dd.write(mixed);
}

// The table as the driver reads it from the library's DD_INFO_TABLE request.
driver::DdTable as_driver_reads(const char *name) {
    c_request r{};
    r.type = REQ_DD_INFO_TABLE;
    r.dd_info.server_session_id = 1;
    r.dd_info.company = 1;
    r.dd_info.table = ddtable(name);
    if (r.dd_info.table == nullptr) {
        ADD_FAILURE() << "the dictionary has no " << name;
        return {};
    }
    SocketPair pair;
    al_stream *out = sopen_fd("dd_info", dup(pair.fd[1]));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(encode_dd_info_table(&r, out), 0);
    EXPECT_EQ(sflush(out), 0);
    sclose(out);
    pair.hang_up();
    driver::Wire in(pair.reader());
    uint8_t type = 0;
    uint32_t session = 0;
    driver::DdTable table;
    EXPECT_TRUE(in.get_u8(&type));
    EXPECT_EQ(type, REQ_DD_INFO_TABLE);
    EXPECT_TRUE(driver::read_dd_info(in, &session, &table)) << in.refused();
    return table;
}

TEST(DriverSqlSchema, NumberingEqualsTheLibrarysSchemaForEveryFixtureTable) {
    write_tables(dd_sample_dictionary());
    for (const char *name : {"tccom001", "tccom002", "tccom003", "tcsql101", "tcsql102"}) {
        SCOPED_TRACE(name);
        const driver::DdTable table = as_driver_reads(name);
        std::string problem;
        const std::vector<driver::SqlColumn> columns = driver::sql_columns(table, &problem);
        EXPECT_EQ(problem, "");
        SQLSchemaPtr schema = SQLSchema::Lookup(name);
        ASSERT_EQ(columns.size(), static_cast<size_t>(schema->GetColumnCount()));
        for (size_t i = 0; i < columns.size(); ++i) {
            const driver::SqlColumn &c = columns[i];
            const SQLColumnDescriptor &d = schema->GetColumnDescriptor(static_cast<int>(i));
            SCOPED_TRACE("column " + std::to_string(i) + " " + c.name);
            EXPECT_EQ(c.name, d.GetName());
            EXPECT_EQ(c.type, d.GetType());
            EXPECT_EQ(c.depth, d.GetDepth());
            EXPECT_EQ(c.type == kMlString ? c.element - 1 : c.element, d.GetLength());
            if (c.dictionary >= 0) {
                // The same stored column: its place in the row image, and one SQLite column per
                // element.
                EXPECT_EQ(table.columns[static_cast<size_t>(c.dictionary)].offset,
                          schema->GetDDColumn(static_cast<int>(i))->offset);
                EXPECT_EQ(c.stored.size(), c.depth);
            } else {
                EXPECT_EQ(schema->HasOwnRecordTime(), 0);
                EXPECT_TRUE(c.stored.empty());
            }
        }
    }
}

}  // namespace
