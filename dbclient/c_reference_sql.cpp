#include "dbclient/c_reference_sql.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_dlock.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_scan.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/c_sql_statements.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "zdb_numbers.h"
#include "zdb_sql.h"

namespace {

constexpr int kBatchedDelete = 61, kBatchedUpdate = 63;
constexpr int kEndOfData = 110;
constexpr int kStatementMax = 4096;
// The rows a cascade locks before it deletes them together.
constexpr size_t kDeleteBlock = 256;
constexpr sql_extvar kRecordVariable = 0x7FFFFFFF;

// One run: the child's company cursor, the buffer that receives fetched rows and the columns
// handed out as external variables (variable n is columns[n - 1]).
struct Run {
    c_company_cursor *child = nullptr;
    const dd_table *table = nullptr;
    std::vector<unsigned char> row;
    std::vector<const dd_column *> columns;
    int32_t written = 0;
};

Run *g_run = nullptr;

// Create callback: kind 1 names a column "table.column" of the child table; any other kind gets a
// handle that receives nothing.
sql_extvar ref_create_var(const char *name, unsigned char *kind, void **, int, int) {
    if (g_run == nullptr || name == nullptr) return 0;
    if (*kind != SQL_EXTVAR_VARIABLE) return kRecordVariable;
    if (std::strlen(name) <= DD_TABLE_NAME_LEN + 1) return 0;
    const dd_column *c = find_dd_column(g_run->table, name + DD_TABLE_NAME_LEN + 1);
    if (c == nullptr) return 0;
    g_run->columns.push_back(c);
    return static_cast<sql_extvar>(g_run->columns.size());
}

// Put callback: the value images of a column into the run's row at the column's offset.
int ref_put_var(sql_extvar var, const void *image, int host_type, int length, int32_t *depth) {
    if (g_run == nullptr || var == 0 || var == kRecordVariable || var > g_run->columns.size() ||
        host_type == 0)
        return 0;
    const dd_column *c = g_run->columns[var - 1];
    unsigned char *out = g_run->row.data() + c->offset;
    const auto *in = static_cast<const unsigned char *>(image);
    const int room = c->size;
    if (host_type == 6 || host_type == 15) {
        std::memcpy(out, in, static_cast<size_t>(length < room ? length : room));
        return 0;
    }
    const int elements = depth != nullptr && depth[0] > 0 ? depth[0] : 1;
    int written = 0;
    for (int i = 0; i < elements && i < c->depth; ++i) {
        if (host_type == 3 || host_type == 7 || host_type == 8) {
            if ((i + 1) * 4 > length) break;
            const uint32_t v = al_get_be32(in + i * 4);
            int n = 0;
            if (c->type == 1 || c->type == 11) {
                n = 1;
                if (written + n <= room) out[written] = static_cast<unsigned char>(v);
            } else if (c->type == 2) {
                n = 2;
                if (written + n <= room) al_put_be16(out + written, static_cast<uint16_t>(v));
            } else if (c->type == 3 || (c->type >= 7 && c->type <= 10) || c->type == 12) {
                n = 4;
                if (written + n <= room) al_put_be32(out + written, v);
            }
            written += n;
        } else if (host_type == 5) {
            if ((i + 1) * 8 > length) break;
            double v = 0;
            std::memcpy(&v, in + i * 8, sizeof v);  // little-endian IEEE, as the host is
            if (c->type == 4 && written + 4 <= room) {
                float_in(v, out + written);
                written += 4;
            } else if (c->type == 5 && written + 8 <= room) {
                double_in(v, out + written);
                written += 8;
            }
        }
    }
    return 0;
}

// Get callback: every parameter of these statements is bound before execution.
int ref_get_var(sql_extvar, void *, unsigned char *, int32_t *) {
    return -1;
}

// Error callback: the statement's message goes to the log (keyword "Sql_exec"), never to the
// program's SQL callbacks; the run fails with the statement's zdb_errno.
int ref_error(int, const char *text) {
    Log_mesg("c_reference_sql", __LINE__, "Sql_exec", 0, "%s", text != nullptr ? text : "");
    return 0;
}

// Binds parameter `number` from the key image at `offset` by the column's type. The answer of
// sql_bind_input, or -1 for a type that cannot be bound.
int bind_reference_value(int number, const unsigned char *key, SQLClassicHandle *h, int offset,
                         const dd_column *c) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", number);
    const unsigned char *v = key + offset;
    int32_t integer = 0;
    double real = 0;
    const DdTypeInfo &info = dd_type_info(c->type);
    switch (info.kind) {
        case DdValueKind::integer:
        case DdValueKind::date:
        case DdValueKind::timestamp:
            integer = dd_whole_number_at(v, info.width);
            return c_sql.bind_input(h, name, DD_TYPE_LONG, 4, &integer);
        case DdValueKind::real:
            real = dd_real_at(v, info.width);
            return c_sql.bind_input(h, name, DD_TYPE_DOUBLE, 8, &real);
        case DdValueKind::text: {
            // The text goes as a pointer to its bytes; the bind takes at most `size` of them.
            const unsigned char *text = v;
            return c_sql.bind_input(h, name, DD_TYPE_STRING, c->size, &text);
        }
        case DdValueKind::raw: {
            const unsigned char *raw = v;
            return c_sql.bind_input(h, name, DD_TYPE_RAW, c->size, &raw);
        }
        case DdValueKind::none:
            break;
    }
    std::fprintf(stderr, "Illegal zdb_type : %d\n", c->type);
    zdb_errno = E_ZDB_ILLEGAL_STATE;
    return -1;
}

// 110 and 111 (no more rows) count as success and are cleared.
int end_of_rows() {
    if (zdb_errno == kEndOfData || zdb_errno == E_ZDB_NOT_FOUND) zdb_errno = 0;
    return zdb_errno == 0 ? 0 : -1;
}

// Reads the fetched row (its key 1 delivered by the statement) again by key with a lock, so that
// the whole record is the driver's own bytes, stores it as a delayed-lock row of the child's
// table attachment and puts its id after the record. 1 done, 0 the row is gone meanwhile (111),
// -1 with zdb_errno.
int lock_fetched(Run &run) {
    if (exec_row_by_key(run.child, 1, run.row.data()) != 0) {
        if (zdb_errno != E_ZDB_NOT_FOUND) return -1;
        zdb_errno = 0;
        return 0;
    }
    const int id = put_dlock(run.child->attachment, run.row.data());
    if (id < 0) return -1;
    al_put_be32(run.row.data() + run.table->real_length, static_cast<uint32_t>(id));
    return 1;
}

// Deletes the fetched rows (at most `limit` when above 0). They are locked a block at a time and
// then deleted together: a read by key sends what the session buffered before it, so deletes
// made between the reads would each travel alone; a block's deletes (and the counter changes
// they make) travel in one batch. A delete asked to go now makes each block go when its deletes
// are buffered, so that a failure still comes at the call that asked.
int delete_reference_rows(Run &run, SQLClassicHandle *h, uint32_t row_flags, int32_t limit = 0) {
    std::vector<std::vector<unsigned char>> block;
    const uint32_t buffered = row_flags & ~static_cast<uint32_t>(ROW_SEND_NOW);
    const auto delete_block = [&] {
        if (block.empty()) return 0;
        for (std::vector<unsigned char> &row : block) {
            if (dispatch_row_command(run.child, row.data(), kBatchedDelete,
                                     static_cast<int32_t>(buffered)) < 0)
                return -1;
            ++run.written;
        }
        block.clear();
        if ((row_flags & ROW_SEND_NOW) != 0)
            return flush_buffered_updates(run.child->attachment->server_session);
        return 0;
    };
    const auto taken = [&] { return run.written + static_cast<int32_t>(block.size()); };
    while ((limit <= 0 || taken() < limit) && c_sql.fetch(h) == 0) {
        const int locked = lock_fetched(run);
        if (locked < 0) return -1;
        if (locked == 0) continue;
        block.push_back(run.row);
        if (block.size() == kDeleteBlock && delete_block() != 0) return -1;
    }
    if (limit <= 0 || taken() < limit) {
        // The fetch ended: at the end of the rows, or with an error that fails the delete.
        if (end_of_rows() != 0) return -1;
    }
    return delete_block();
}

int update_reference_rows(Run &run, SQLClassicHandle *h, const unsigned char *new_key,
                          dd_column *const *leaves, uint32_t row_flags) {
    while (c_sql.fetch(h) == 0) {
        const int locked = lock_fetched(run);
        if (locked < 0) return -1;
        if (locked == 0) continue;
        const unsigned char *v = new_key;
        for (dd_column *const *p = leaves; *p != nullptr; ++p) {
            std::memcpy(run.row.data() + (*p)->offset, v, (*p)->size);
            v += (*p)->size;
        }
        if (dispatch_row_command(run.child, run.row.data(), kBatchedUpdate,
                                 static_cast<int32_t>(row_flags)) < 0)
            return -1;
        ++run.written;
    }
    return end_of_rows();
}

// Appends formatted text; false when it does not fit.
bool append(char *buffer, int size, int *used, const char *format, const char *text, long n = 0) {
    const int room = size - *used;
    const int w = text != nullptr
                      ? std::snprintf(buffer + *used, static_cast<size_t>(room), format, text)
                      : std::snprintf(buffer + *used, static_cast<size_t>(room), format, n);
    if (w < 0 || w >= room) return false;
    *used += w;
    return true;
}

// The callbacks of both tables, swapped for a run: the error callback too, so that a run never
// calls the program's SQL callbacks (nor the defaults, which print "Function ... not defined").
// A run that reads whole rows ("T.*") takes the scans' create and put callbacks, which store any
// column, and a whole row of the classic engine, at its place in the row (c_scan.h).
struct Callbacks {
    sql_func create, put, get, error;
    void install(bool whole_rows) {
        create = c_sql.init_func(SQL_FUNC_CRT_EXTVAR,
                                 whole_rows ? reinterpret_cast<sql_func>(scan_create_var)
                                            : reinterpret_cast<sql_func>(ref_create_var));
        put = c_sql.init_func(SQL_FUNC_PUT_EXTVAR, whole_rows
                                                       ? reinterpret_cast<sql_func>(scan_put_var)
                                                       : reinterpret_cast<sql_func>(ref_put_var));
        get = c_sql.init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(ref_get_var));
        error = c_sql.init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(ref_error));
    }
    void restore() const {
        c_sql.init_func(SQL_FUNC_CRT_EXTVAR, create);
        c_sql.init_func(SQL_FUNC_PUT_EXTVAR, put);
        c_sql.init_func(SQL_FUNC_GET_EXTVAR, get);
        c_sql.init_func(SQL_FUNC_ERROR, error);
    }
};

// Makes `run` the current run with this module's callbacks (the scans' for whole rows), until
// the scope ends.
class RunScope {
  public:
    RunScope(Run &run, c_company_cursor *child, bool whole_rows = false)
        : saved_(g_run), whole_rows_(whole_rows) {
        const dd_table *table = child->attachment->key->table;
        run.child = child;
        run.table = table;
        run.row.assign(table->default_row, table->default_row + table->internal_length);
        run.row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
        callbacks_.install(whole_rows);
        // The scans' create callback finds the columns of the statement's table.
        if (whole_rows) scan_callback_target(table, run.row.data());
        g_run = &run;
    }
    ~RunScope() {
        g_run = saved_;
        callbacks_.restore();
        if (whole_rows_) scan_callback_target(nullptr, nullptr);
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

  private:
    Run *saved_;
    bool whole_rows_;
    Callbacks callbacks_{};
};

// Whether a table has a multi-language column: a statement reads one in the user's data
// language only (and not at all without one), so whole rows of such a table are read by key.
bool has_multilanguage_column(const dd_table *table) {
    for (int i = 0; i < table->column_count; ++i)
        if (table->columns[i].flags & DD_COL_MULTILANG) return true;
    return false;
}

// Fetches the next whole row of a statement of "T.*" into the run's row, which begins as the
// table's default row (the stored columns are written over it): 0, or the fetch's failure. The
// target of the scans' callbacks is set anew for each fetch, since a run between two fetches (a
// visitor's) moves it.
int fetch_whole_row(Run &run, SQLClassicHandle *h) {
    std::memcpy(run.row.data(), run.table->default_row,
                static_cast<size_t>(run.table->internal_length));
    scan_callback_target(run.table, run.row.data());
    return c_sql.fetch(h);
}

// Closes the handle keeping the code of the failure before it.
void close_statement(SQLClassicHandle *h) {
    const int kept = zdb_errno;
    if (h != nullptr) {
        c_sql.close(h);
        if (zdb_errno == 0) zdb_errno = kept;
    }
}

// Completes the select list in `text` (of `size` bytes) with " FROM <table>" and runs it over
// every row of the cursor's table, whatever the user's roles hide, for the cursor's company.
// 0 with *h running (the caller closes it); else *h null and -1 with zdb_errno (a parse failure,
// logged, or a failed run) or 0 (a run that found no rows).
int start_table_rows(c_company_cursor *cc, char *text, size_t size, SQLClassicHandle **h) {
    const size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, " FROM %s", cc->attachment->key->table->name);
    *h = c_sql.parse_all_rows(text, cc->attachment->server_session->session->id,
                              SQL_PARSE_QUIET | SQL_PARSE_MODE_1);
    if (*h == nullptr) {
        Log_mesg("c_reference_sql", __LINE__, "Sql_parse", 0, "Sql_parse failed; query: '%s'",
                 text);
        return -1;
    }
    if (c_sql.exec(*h, cc->attachment->key->company) == 0) return 0;
    const int result = end_of_rows();
    close_statement(*h);
    *h = nullptr;
    return result;
}

// "<verb> k1 ,k2 ..." with the full names of the leaves of key 1 (the first `limit` of them when
// above 0). The statements deliver keys only: each row is then read again by key with a lock
// (the driver's own record bytes, locked as it is written), so no statement reads for update. The
// length written, or -1 (102 without a key 1, 215 when the text does not fit).
int select_list(char *buffer, int size, const char *verb, const dd_table *table, int limit = 0) {
    buffer[0] = '\0';
    dd_column **key = primary_key_columns(nullptr, table);
    if (key == nullptr || key[0] == nullptr) {
        al_free(key);
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    int used = 0;
    bool ok = append(buffer, size, &used, "%s", verb);
    for (int i = 0; ok && key[i] != nullptr && (limit <= 0 || i < limit); ++i)
        ok = append(buffer, size, &used, i == 0 ? " %s" : " ,%s", key[i]->full_name);
    al_free(key);
    if (!ok) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    return used;
}

// Runs the statement of a run of `mode` over the rows of `child` whose `leaves` hold `old_key`
// (parsed to read every row, whatever the user's roles hide): `rows` (the executing handle) takes
// the rows when there are any. 0, the answer of `rows`, or -1 with zdb_errno (the failing step's
// code, kept across the close of the statement).
template <class Rows>
int run_reference_statement(Run &run, const unsigned char *old_key, c_company_cursor *child,
                            dd_column *const *leaves, int mode, Rows rows) {
    const dd_table *table = child->attachment->key->table;
    char text[kStatementMax];
    if (reference_statement_text(text, sizeof text, table, leaves, mode) < 0) return -1;
    RunScope scope(run, child, mode == REF_RUN_VISIT);

    int result = 0;
    SQLClassicHandle *h = c_sql.parse_all_rows(text, child->attachment->server_session->session->id,
                                               SQL_PARSE_QUIET | SQL_PARSE_MODE_1);
    if (h == nullptr) {
        Log_mesg("c_reference_sql", __LINE__, "Sql_parse", 0, "Sql_parse failed; query: '%s'",
                 text);
        result = -1;
    }
    int offset = 0;
    for (int i = 0; result == 0 && leaves[i] != nullptr; ++i) {
        if (bind_reference_value(i + 1, old_key, h, offset, leaves[i]) != 0) {
            Log_mesg("c_reference_sql", __LINE__, "Bind_variable", 0,
                     "Binding of variable %ld failed", static_cast<long>(i + 1));
            result = -1;
        }
        offset += leaves[i]->size;
    }
    if (result == 0) {
        const int rc = c_sql.exec(h, child->attachment->key->company);
        if (rc != 0) {
            // A statement that finds no row at all is no failure.
            if (zdb_errno == kEndOfData || zdb_errno == E_ZDB_NOT_FOUND) {
                zdb_errno = 0;
            } else {
                if (zdb_errno != E_ZDB_BUFFERED_UPDATE)
                    Log_mesg("c_reference_sql", __LINE__, "Sql_exec", 0,
                             "Sql_exec returns error: %d", rc);
                result = -1;
            }
        } else {
            result = rows(h);
        }
    }
    close_statement(h);
    return result;
}

}  // namespace

extern "C" {

int delete_table_rows(c_company_cursor *cc, int32_t limit, int32_t *deleted) {
    *deleted = 0;
    const dd_table *table = cc->attachment->key->table;
    char text[kStatementMax];
    if (select_list(text, sizeof text, "SELECT", table) < 0) return -1;
    Run run;
    RunScope scope(run, cc);
    SQLClassicHandle *h = nullptr;
    int result = start_table_rows(cc, text, sizeof text, &h);
    if (h != nullptr) result = delete_reference_rows(run, h, 0, limit);
    close_statement(h);
    *deleted = run.written;
    return result;
}

int reference_statement_text(char *buffer, int size, const dd_table *child,
                             dd_column *const *leaves, int mode) {
    int used = 0;
    bool ok = true;
    if (mode == REF_RUN_VISIT) {
        used = std::snprintf(buffer, static_cast<size_t>(size), "SELECT %s.*", child->name);
        if (used < 0 || used >= size) {
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
        }
    } else {
        used = select_list(buffer, size, "SELECT", child, mode == REF_RUN_CHECK ? 1 : 0);
    }
    if (used < 0) return -1;
    ok = ok && append(buffer, size, &used, " FROM %s ", child->name) &&
         append(buffer, size, &used, "%s", " WHERE ");
    for (int i = 0; ok && leaves[i] != nullptr; ++i)
        ok = append(buffer, size, &used, i == 0 ? "{ %s" : " ,%s", leaves[i]->full_name);
    ok = ok && append(buffer, size, &used, "%s", " }") && append(buffer, size, &used, "%s", " = {");
    for (int i = 0; ok && leaves[i] != nullptr; ++i)
        ok = i == 0 ? append(buffer, size, &used, "%s", " :1")
                    : append(buffer, size, &used, " ,:%ld", nullptr, i + 1);
    ok = ok && append(buffer, size, &used, "%s", " }");
    if (ok && mode == REF_RUN_CHECK) ok = append(buffer, size, &used, "%s", " AS SET WITH 1 ROWS ");
    if (!ok) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    return used;
}

int process_reference_rows(const unsigned char *old_key, const unsigned char *new_key,
                           c_company_cursor *child, dd_column *const *leaves, int mode,
                           uint32_t row_flags, int32_t *rows) {
    Run run;
    const int result =
        run_reference_statement(run, old_key, child, leaves, mode, [&](SQLClassicHandle *h) {
            if (mode == REF_RUN_CHECK) {
                if (c_sql.fetch(h) == 0) {
                    zdb_errno = E_ZDB_REF_STILL_USED;
                    return -1;
                }
                return end_of_rows();
            }
            if (mode == REF_RUN_DELETE) return delete_reference_rows(run, h, row_flags);
            return update_reference_rows(run, h, new_key, leaves, row_flags);
        });
    if (rows != nullptr) *rows = run.written;
    return result;
}

int visit_reference_rows(const unsigned char *old_key, c_company_cursor *child,
                         dd_column *const *leaves, ref_row_visitor visit, void *context) {
    Run run;
    if (has_multilanguage_column(child->attachment->key->table)) {
        const auto by_key = [&](SQLClassicHandle *h) {
            while (c_sql.fetch(h) == 0) {
                // The driver's own record bytes, read without a lock: nothing is written here.
                if (exec_row_by_key(run.child, 0, run.row.data()) != 0) {
                    if (zdb_errno != E_ZDB_NOT_FOUND) return -1;
                    zdb_errno = 0;
                    continue;
                }
                const int answer = visit(context, run.row.data());
                if (answer != 0) return answer;
            }
            return end_of_rows();
        };
        return run_reference_statement(run, old_key, child, leaves, REF_RUN_DELETE, by_key);
    }
    const auto whole = [&](SQLClassicHandle *h) {
        while (fetch_whole_row(run, h) == 0) {
            const int answer = visit(context, run.row.data());
            if (answer != 0) return answer;
        }
        return end_of_rows();
    };
    return run_reference_statement(run, old_key, child, leaves, REF_RUN_VISIT, whole);
}

int visit_table_rows(c_company_cursor *cc, ref_row_visitor visit, void *context) {
    const dd_table *table = cc->attachment->key->table;
    const bool by_key = has_multilanguage_column(table);
    char text[kStatementMax];
    if (by_key) {
        if (select_list(text, sizeof text, "SELECT", table) < 0) return -1;
    } else {
        std::snprintf(text, sizeof text, "SELECT %s.*", table->name);
    }
    Run run;
    RunScope scope(run, cc, !by_key);
    SQLClassicHandle *h = nullptr;
    int result = start_table_rows(cc, text, sizeof text, &h);
    if (h != nullptr) {
        while (result == 0) {
            if ((by_key ? c_sql.fetch(h) : fetch_whole_row(run, h)) != 0) {
                result = end_of_rows();
                break;
            }
            // The driver's own record bytes, read without a lock.
            if (by_key && exec_row_by_key(cc, 0, run.row.data()) != 0) {
                if (zdb_errno != E_ZDB_NOT_FOUND) {
                    result = -1;
                    break;
                }
                zdb_errno = 0;
                continue;
            }
            result = visit(context, run.row.data());
        }
    }
    close_statement(h);
    return result;
}

}  // extern "C"
