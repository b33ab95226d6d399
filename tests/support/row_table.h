// A program-side handle on one table of a session at company 1, read and written through a raw
// row buffer that begins as the table's default row. For tests that run a program in a child
// process: a step that fails ends the child (REQUIRE).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_dd.h"

namespace zdbtest {

struct RowTable {
    std::string name;
    c_cursor *cursor = nullptr;  // owned by the session; closed when it ends
    dd_table *table = nullptr;
    std::vector<unsigned char> row;  // the row image and two spare bytes

    // Opens `table_name` in `session` at company 1 over the default row; with `create` creates
    // the table on its driver too.
    void open(const char *table_name, int session, bool create = true) {
        name = table_name;
        table = ddtable(table_name);
        REQUIRE(table != nullptr);
        row.assign(table->default_row, table->default_row + table->internal_length);
        row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
        REQUIRE(zdb_open(&cursor, table_name, 1, row.data(), 0, session) == 0);
        int32_t argument = 0;
        if (create) REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
    }
    // The column `column_name` of the table; it must exist.
    const dd_column *column(const char *column_name) const {
        const dd_column *c = ddcolumn((name + "." + column_name).c_str());
        REQUIRE(c != nullptr);
        return c;
    }
    // The place of element `element` of the column `column_name` in the row image.
    unsigned char *at(const char *column_name, int element = 0) {
        const dd_column *c = column(column_name);
        return row.data() + c->offset + element * (c->size / c->depth);
    }
    // Puts `value` into element `element` of a text column, padded with blanks to `width` bytes.
    void text(const char *column_name, const char *value, size_t width, int element = 0) {
        std::memset(at(column_name, element), ' ', width);
        std::memcpy(at(column_name, element), value, std::strlen(value));
    }
    // Puts a text into a column, padded with blanks as row images are.
    void set(const char *column_name, const char *text) {
        const dd_column *c = column(column_name);
        std::memset(row.data() + c->offset, ' ', c->size);
        std::memcpy(row.data() + c->offset, text, std::strlen(text));
    }
    // Puts a four-byte integer into a column, big-endian as row images hold it.
    void set(const char *column_name, int32_t value) {
        unsigned char *p = row.data() + column(column_name)->offset;
        const auto v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
};

}  // namespace zdbtest
