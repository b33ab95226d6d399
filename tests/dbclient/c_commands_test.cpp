// Command codes: the names programs look up and the flag words the actions and drivers use.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dbclient/c_commands.h"
#include "zdb_api.h"

namespace {

// The codes that name nothing lie right next to codes that do: 26 follows 25, 44 follows 43, 65
// follows 64 and 110 follows 109. A name table shifted or extended by one entry therefore fails
// here.
TEST(CommandCodes, NamesOfRowTableAndDatabaseCommands) {
    struct Case {
        const char *(*lookup)(int);
        int code;
        const char *name;
    } cases[] = {
        {zdb_row_action, 1, "db_first"},
        {zdb_row_action, 22, "db_insert"},
        {zdb_row_action, 25, "db_repair_mlf"},
        {zdb_row_action, 31, "db_first(delayed)"},
        {zdb_row_action, 43, "db_check_row_changed"},
        {zdb_row_action, 51, "db_first(51)"},
        {zdb_row_action, 64, "db_refcnt(51)"},
        {zdb_row_action, 101, "insert(bfrd)"},
        {zdb_row_action, 109, "repair(unbfrd)"},
        {zdb_table_action, 1, "create_index"},
        {zdb_table_action, 7, "lock_table"},
        {zdb_table_action, 13, "upd_statistics"},
        {zdb_db_action, 1, "commit_trans"},
        {zdb_db_action, 4, "ERROR_prepare_commit"},
        {zdb_db_action, 9, "db_flush"},
        // Codes that name no command.
        {zdb_row_action, 0, "undefined"},
        {zdb_row_action, -1, "undefined"},
        {zdb_row_action, 26, "undefined"},
        {zdb_row_action, 44, "undefined"},
        {zdb_row_action, 65, "undefined"},
        {zdb_row_action, 110, "undefined"},
        {zdb_table_action, 0, "undefined"},
        {zdb_table_action, 14, "undefined"},
        {zdb_db_action, 10, "undefined"},
    };
    // The lookups return plain C strings, so the texts are compared and not the pointers. The code
    // is added to the message because the loop gives every row the same source line.
    for (const Case &c : cases) EXPECT_STREQ(c.lookup(c.code), c.name) << c.code;
}

TEST(CommandCodes, FlagWordsAndTheirRangeChecks) {
    EXPECT_EQ(row_command_flags(1), 0x900u);
    EXPECT_EQ(row_command_flags(23), 0x57e00u);
    EXPECT_EQ(row_command_flags(43), 0x6e00u);
    // Codes from 51 up have names but lie outside what row_command_flags accepts (51 is refused
    // below). Their flags come from second_form_flags, which takes the same number, here 58.
    EXPECT_EQ(second_form_flags(58), 0x7500u);  // db_curr(51)
    EXPECT_EQ(table_command_flags(9), 0xe000u);
    EXPECT_EQ(db_command_flags(2), 0x8000u);
    // A command word holds the flag bits with the command code in the low digits: 0x6005 is flags
    // 0x6000 and code 5. Abort has no flags, so its word is the bare 3.
    EXPECT_EQ(table_command_word(C_TBL_CLEAR_TABLE), 0x6005u);
    EXPECT_EQ(db_command_word(C_DB_ABORT), 3u);

    // Inside the accepted ranges, codes without a command (and db_flush) have no flag bits and
    // are not reported.
    testing::internal::CaptureStderr();
    EXPECT_EQ(row_command_flags(30), 0u);
    EXPECT_EQ(table_command_flags(26), 0u);
    EXPECT_EQ(db_command_flags(C_DB_FLUSH), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Outside them: a line on the standard error stream and 0.
    struct Case {
        uint32_t (*lookup)(long);
        long code;
    } outside[] = {{row_command_flags, 0},
                   {row_command_flags, 51},
                   {table_command_flags, 27},
                   {db_command_flags, 17},
                   {db_command_flags, -1}};
    // Capturing per call, together with regex_match on the whole text, proves exactly one line for
    // each refused code. The number before "command" is left open, while the code is printed with
    // its sign, as in "command -1".
    for (const Case &c : outside) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.lookup(c.code), 0u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(err, std::regex("Wrong command in c_flags: [0-9]+ command " +
                                                     std::to_string(c.code) + "\n")))
            << err;
    }
}

}  // namespace
