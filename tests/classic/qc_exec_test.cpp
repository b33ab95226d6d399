// The list of columns whose referenced row was missing in a delivered row: error 303 with each
// column once, and no change when another error was recorded first.
#include <gtest/gtest.h>

#include <string>

#include "classic/classic_test_support.h"
#include "classic/qc_exec.h"

using namespace classictest;

namespace {

class NoteOverflow : public ClassicTest {};

TEST_F(NoteOverflow, ListsEachColumnOnceUnderError303) {
    const struct {
        std::vector<const char *> columns;
        int32_t before;
        int32_t number;
        std::string text;
    } cases[] = {
        {{"t.a"}, 0, 303, "t.a"},
        {{"t.a", "t.b", "t.a", "t.b"}, 0, 303, "t.a,t.b"},
        // A name that is only part of a listed one is listed too.
        {{"t.ab", "t.a", "t.b"}, 0, 303, "t.ab,t.a,t.b"},
        {{"t.a", ""}, 0, 303, "t.a"},
        // Another error stays as it was.
        {{"t.a"}, 229, 229, ""},
    };
    for (const auto &c : cases) {
        qc_clear_error();
        query_.error_number = c.before;
        for (const char *column : c.columns) qc_note_overflow(column);
        EXPECT_EQ(query_.error_number, c.number);
        EXPECT_EQ(std::string(query_.error_text != nullptr ? query_.error_text : ""), c.text);
    }
}

}  // namespace
