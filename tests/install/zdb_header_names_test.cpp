// The names the public headers give to numbers: every error number of zdb_errno.h and every
// command code of zdb_api.h is checked against the text its comment quotes, as the library gives
// it (zdb_error_text, zdb_row_action, zdb_table_action, zdb_db_action; an error number whose text
// is its range's marker is not). The headers are read as
// files, so that a name added later is checked too; a few names are also used as a program uses
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "zdb_api.h"
#include "zdb_errno.h"

namespace {

// A "#define NAME number /* "text" */" line of a header, with the family that the last comment
// line opening a block of names gave (its first words).
struct Named {
    std::string family, name, text;
    int number;
};

std::vector<Named> named_numbers(const std::string &header) {
    std::ifstream in(std::string(ZDB_SOURCE_DIR) + "/include/" + header);
    EXPECT_TRUE(in.good()) << header;
    const std::regex define(R"re(^#define ([A-Z_0-9]+) +([0-9]+) +/\* "(.*)" \*/$)re");
    const std::regex opening(
        R"re(^/\* (Row commands|Table commands|Database commands|The codes))re");
    std::vector<Named> out;
    std::string family, line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, opening)) family = m[1];
        if (std::regex_match(line, m, define))
            out.push_back({family, m[1], m[3], std::stoi(m[2].str())});
    }
    return out;
}

}  // namespace

TEST(HeaderNames, ErrorNumbersCarryTheTextsOfTheirNumbers) {
    const std::vector<Named> names = named_numbers("zdb_errno.h");
    ASSERT_GE(names.size(), 30u);
    for (const Named &n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.family, "The codes");
        const std::string text = zdb_error_text(n.number);
        // The message table's range markers (600, 850) stand before their codes' own texts.
        if (text.rfind("E_ZDB_", 0) == 0) continue;
        EXPECT_EQ(text, n.text);
    }
    EXPECT_STREQ(zdb_error_text(E_ZDB_END_OF_FILE), "End of file reached");
    EXPECT_STREQ(zdb_error_text(E_ZDB_DB_FULL),
                 "Database full, please contact your system administrator");
}

TEST(HeaderNames, CommandCodesCarryTheNamesOfTheirCommands) {
    const std::vector<Named> names = named_numbers("zdb_api.h");
    size_t rows = 0, tables = 0, databases = 0;
    for (const Named &n : names) {
        SCOPED_TRACE(n.name);
        if (n.family == "Row commands") {
            ++rows;
            EXPECT_EQ(zdb_row_action(n.number), n.text);
        } else if (n.family == "Table commands") {
            ++tables;
            EXPECT_EQ(zdb_table_action(n.number), n.text);
        } else {
            ++databases;
            EXPECT_EQ(n.family, "Database commands");
            EXPECT_EQ(zdb_db_action(n.number), n.text);
        }
    }
    // Every command of the three tables has its name.
    EXPECT_EQ(rows, 25u + 13u + 14u);
    EXPECT_EQ(tables, 13u);
    EXPECT_EQ(databases, 9u);
    EXPECT_STREQ(zdb_row_action(DB_EQ_LOCKED), "db_eq(locked)");
    EXPECT_STREQ(zdb_table_action(TBL_NR_ROWS), "nr_rows");
    EXPECT_STREQ(zdb_db_action(DB_FLUSH), "db_flush");
}
