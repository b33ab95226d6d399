// The classic engine's statement interface, parse side, and its trace control.
#include "classic/qc_stmt.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "classic/model/qc_error.h"
#include "classic/qc_exec.h"
#include "classic/plan/qc_modify.h"
#include "classic/plan/qc_plan.h"
#include "classic/syntax/qc_parse.h"
#include "classic/plan/qc_table.h"
#include "rowstore/qp_trace.h"
#include "classic/model/qp_tree.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_logon.h"
#include "dbclient/c_state.h"
#include "dbclient/c_statement_timing.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_tz.h"

namespace {

// These are values of a variable's declared_type, not the type codes that fill_where_var receives.
// There 3 is an int32_t, 5 a double and 6 a string pointer, so 3 means a number on both scales by
// coincidence only. A declared_type of 0 is accepted like kTypeAny.
constexpr int kTypeString = 2;
constexpr int kTypeNumber = 3;
constexpr int kTypeAny = 4;

// The query records reach the planner only through their hooks: a released query's views are
// closed, and the rows an UPDATE or DELETE chose released, by the planner. Filled in when the
// library is loaded, in the file that makes queries.
const bool g_query_hooks = [] {
    qc_query_hooks.close_views = [](QpcQuery *query) {
        qc_close_views(query);
        qc_release_chosen_rows(query);
    };
    return true;
}();

// The planner runs statements of its own (a role's guard, the rows an UPDATE or DELETE chooses, a
// retry) through the statement interface's hooks.
const bool g_statement_hooks = [] {
    qc_statement_hooks.parse = SqlParse;
    qc_statement_hooks.bind = SqlBind;
    qc_statement_hooks.select_bind = SqlSelectBind;
    qc_statement_hooks.init_func = SqlInitFunc;
    qc_statement_hooks.exec = SqlExec;
    qc_statement_hooks.fetch = SqlFetch;
    qc_statement_hooks.stop = SqlBreak;
    qc_statement_hooks.close = SqlClose;
    qc_statement_hooks.enter_query = qc_enter_query;
    qc_statement_hooks.reset_views = qc_reset_views;
    qc_statement_hooks.trace_call = qp_dump_header;
    return true;
}();

// The compiler tells the host the tables and columns a statement uses through its hook.
const bool g_where_used_hook = [] {
    qc_note_where_used = qc_host_where_used;
    return true;
}();

// ---- host function table

struct HostTable {
    sql_func unused = nullptr;
    sql_func create = nullptr;
    sql_func get = nullptr;
    sql_func put = nullptr;
    sql_func where_used = nullptr;
    sql_func for_update = nullptr;
};
// One table serves all queries and sessions. Handlers are stored under the generic type sql_func,
// and each qc_host_ function casts its slot back to the handler's real signature, so a handler
// registered under the wrong code would be called with the wrong arguments. A null slot means no
// handler, which each of those functions tests before the call.
HostTable g_host;

// The old handler goes back to the caller, who can register it again later. A null fn empties the
// slot.
sql_func swap(sql_func &slot, sql_func fn) {
    sql_func old = slot;
    slot = fn;
    return old;
}

// ---- failures

// The id check of every operation but SqlInitFunc and SqlParse: makes a live query current and,
// unless `keep_error`, clears its error. False after reporting an unknown id.
bool enter(QpcQuery *query, bool keep_error = false) {
    if (!qc_valid_query_id(query)) {
        // No query may stay current here, or later code would go on working with the one an
        // earlier call left behind.
        Qpc_top = nullptr;
        qc_fail(QC_ERR_FAILED, "Undefined SqlId (%p) .. can't continue",
                static_cast<void *>(query));
        return false;
    }
    Qpc_top = query;
    // SqlGetError passes keep_error, because the number and text it hands out are those the
    // previous operation left in the query.
    if (!keep_error) qc_clear_error();
    return true;
}

// The session's name for the traces, "< unknown >" when the id names no session.
const char *session_name(int32_t session) {
    // Session 0 is not looked up, and a session found with an empty name counts as unknown too.
    c_session *record = nullptr;
    if (session != 0 && find_session_by_id(session, &record) == 0 && record != nullptr &&
        record->name[0] != '\0')
        return record->name;
    return "< unknown >";
}

// The text without trailing blanks.
std::string trimmed(const char *text) {
    std::string s = text != nullptr ? text : "";
    // find_last_not_of gives npos for an empty or all-blank text, which is then erased from 0.
    // Otherwise the cut is one past the last character that counts: in "select 1 \n" that is index
    // 7, so erasing starts at 8. A null text becomes an empty string.
    size_t end = s.find_last_not_of(" \t\r\n");
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// ---- the host-variable-name list of mode 2

std::string *g_name_list = nullptr;
bool g_name_too_long = false;  // a name of more than 255 bytes has no length byte

void note_host_name(const char *name, int kind) {
    if (g_name_list == nullptr || name == nullptr) return;
    if (name[0] >= '0' && name[0] <= '9') return;  // pseudo variables are bound by the caller
    const size_t length = std::strlen(name);
    // The length must fit in one byte of the entry. The callback has no result to fail with, so it
    // leaves a flag that SqlParse tests once the parse is over.
    if (length > 255) {
        g_name_too_long = true;
        return;
    }
    // An entry is the kind, a zero, the length, the name and a zero, which makes the name plus
    // four bytes. The name "ab" takes six: kind, 0, 2, 'a', 'b', 0. SqlParse compares the sum of
    // these entries with the length of the statement text.
    g_name_list->push_back(static_cast<char>(kind));
    g_name_list->push_back('\0');
    g_name_list->push_back(static_cast<char>(length));
    g_name_list->append(name, length);
    g_name_list->push_back('\0');
}

// The record comes zeroed from the query's compile group, so it belongs to the query and is not
// released on its own. The result may be null, and readers of fetch_times must allow for that.
QpcFetchTimes *new_fetch_times(QpcQuery *query) {
    return static_cast<QpcFetchTimes *>(
        al_alloc(sizeof(QpcFetchTimes), AL_BY_ID | AL_ZERO, query->compile_group, nullptr));
}

// Ends a failed parse: reports, releases the query and sets zdb_errno.
QpcQuery *parse_failed(QpcQuery *query, int mode) {
    // The failed statement's timing ends with it: its id never reaches a close.
    const int timing_id = SQLClassicTimingId(query->qid);
    SQLStatementTimingEnd(SQL_TIMING_PREPARE, timing_id);
    SQLStatementTimingForget(timing_id);
    // The count is taken before the summary is reported, so that it covers the errors of the parse
    // alone.
    const int32_t count = qc_error_count;
    if (!(mode & QC_MODE_QUIET))
        qc_error("Found %d errors during scanning/parsing .. Stopped.", count);
    // The number must be read before qc_free_query, after which the query may not be touched. An
    // error that left no number in the query becomes QC_ERR_FAILED, so the caller finds a failure
    // code either way.
    const int32_t number = query->error_number != 0 ? query->error_number : QC_ERR_FAILED;
    qc_free_query(query);
    Qpc_top = nullptr;
    // This is set after the release, so that nothing done while freeing the query can replace the
    // number the caller reads.
    zdb_errno = number;
    if (qp_calls_traced()) qp_trace(0, "SqlParse failed: e = %d\n", number);
    return nullptr;
}

// Restores the parse mode after a parse, whatever its outcome.
struct ParseModeScope {
    // The callback appends here through g_name_list, so the scope has to live until SqlParse has
    // copied the list into the caller's buffer.
    std::string names;
    explicit ParseModeScope(bool collect) {
        // The flag is reset for every parse, collecting or not, so that an overlong name in one
        // statement cannot fail the next.
        g_name_too_long = false;
        if (collect) {
            qc_parse_mode |= QC_PARSE_COLLECT_NAMES;
            qc_note_host_var = note_host_name;
            g_name_list = &names;
        }
    }
    // SqlParse returns from several places. Doing this in the destructor keeps g_name_list from
    // pointing at a dead string and the next parse from collecting names unasked.
    ~ParseModeScope() {
        qc_parse_mode &= ~QC_PARSE_COLLECT_NAMES;
        qc_note_host_var = nullptr;
        g_name_list = nullptr;
    }
    // A copy would end the collection when it was destroyed, while g_name_list still referred to
    // the string of the first object.
    ParseModeScope(const ParseModeScope &) = delete;
    ParseModeScope &operator=(const ParseModeScope &) = delete;
};

}  // namespace

// ---- host handlers

sql_extvar qc_host_create_extvar(const char *name, unsigned char *kind, void **record, int length,
                                 int group) {
    if (g_host.create == nullptr) {
        qp_trace(0, "Function SQL_CRT_EXTVAR not defined\n");
        return 0;
    }
    return reinterpret_cast<sql_crt_extvar_func>(g_host.create)(name, kind, record, length, group);
}

int qc_host_get_extvar(sql_extvar var, void *value, unsigned char *type, int32_t *length) {
    if (g_host.get == nullptr) {
        qp_trace(0, "Function SQL_GET_EXTVAR not defined\n");
        // A get without a handler has no value to deliver and so fails, while a put or a
        // where-used note without one is traced and answered with 0.
        return -1;
    }
    return reinterpret_cast<sql_get_extvar_func>(g_host.get)(var, value, type, length);
}

int qc_host_put_extvar(sql_extvar var, const void *data, int type, int length, int32_t *format) {
    if (g_host.put == nullptr) {
        qp_trace(0, "Function SQL_PUT_EXTVAR not defined\n");
        return 0;
    }
    return reinterpret_cast<sql_put_extvar_func>(g_host.put)(var, data, type, length, format);
}

int qc_host_where_used(const char *name, int kind) {
    if (g_host.where_used == nullptr) {
        qp_trace(0, "Function SQL_WHERE_USED not defined\n");
        return 0;
    }
    return reinterpret_cast<sql_where_used_func>(g_host.where_used)(name, kind);
}

// Gives back the handler that was registered before. A null result can mean an empty slot as well
// as an unknown code, and the trace line tells the two apart.
sql_func SqlInitFunc(int code, sql_func fn) {
    switch (code) {
        case SQL_FUNC_ERROR:
            // The error function is not kept in g_host but by qc_set_error_function, which also
            // supplies the previous one.
            return reinterpret_cast<sql_func>(
                qc_set_error_function(reinterpret_cast<qc_error_fn>(fn)));
        case QC_FUNC_UNUSED:
            return swap(g_host.unused, fn);
        case SQL_FUNC_CRT_EXTVAR:
            return swap(g_host.create, fn);
        case SQL_FUNC_GET_EXTVAR:
            return swap(g_host.get, fn);
        case SQL_FUNC_PUT_EXTVAR:
            return swap(g_host.put, fn);
        case SQL_WHERE_USED:
            return swap(g_host.where_used, fn);
        case QC_FUNC_FOR_UPDATE:
            return swap(g_host.for_update, fn);
        default:
            qp_trace(0, "Unknown function code %d in sql_init_func\n", code);
            return nullptr;
    }
}

// ---- operations

QpcQuery *SqlParse(const char *text, int32_t session, int mode) {
    // Parsing works on Qpc_top, so the query of an earlier call is dropped first. If no new query
    // can be made, none is current on return.
    Qpc_top = nullptr;
    QpcQuery *query = qc_new_query(session);
    if (query == nullptr) {
        zdb_errno = QC_ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    query->flags =
        ((mode & QC_MODE_QUIET) ? QPC_QUIET : 0) | ((mode & QC_MODE_ALL_ROWS) ? QPC_ALL_ROWS : 0);
    if (session != 0) {
        // The session's default timeout is optional. If it cannot be read, the query keeps the
        // timeout it was made with, and zdb_errno is put back so that the lookup leaves no trace
        // in it.
        const int saved = zdb_errno;
        int timeout = 0;
        if (get_default_query_timeout(session, &timeout) == 0) query->timeout = timeout;
        zdb_errno = saved;
    }
    // Statement timing (when installed): the parse is phase 1 of the statement timed by its QID.
    const int timing_id = SQLClassicTimingId(query->qid);
    SQLStatementTimingLocation(timing_id, session, text);
    SQLStatementTimingBegin(timing_id, SQL_TIMING_PREPARE);
    Qpc_top = query;
    // The steps below judge success by this counter, so it has to start from zero for each
    // statement.
    qc_error_count = 0;
    if (qp_calls_traced()) {
        qp_dump_header(query, "SqlParse: before parse");
        qp_trace(0, "Trans %d (%s) Mode %d Query:\n%s\n", session, session_name(session), mode,
                 trimmed(text).c_str());
    }
    const bool collect = (mode & QC_MODE_NAMES) != 0;
    // The scope must open before qc_parse_text, which reports the names, and it closes on every
    // return below.
    ParseModeScope scope(collect);
    const int result = text != nullptr ? qc_parse_text(text) : -1;
    if (result != 0 && qc_error_count == 0) ++qc_error_count;  // a failure without a report
    // The restrictions are checked only for a statement that parsed without errors. The counter is
    // tested again after the check, so that the general message appears only when the check failed
    // without a message of its own.
    if (qc_error_count == 0 && qc_is_modify(query) && qc_check_modify_restrictions(query) != 0 &&
        qc_error_count == 0)
        qc_error("Restrictions on UPDATE/DELETE statements violated.");
    if (qc_error_count != 0) return parse_failed(query, mode);
    // The list replaces the statement in the caller's buffer, so list and terminator may take no
    // more than the text and its terminator. Two names of two letters need 12 bytes, so the
    // statement must have at least 12 characters. A null text has already failed above and never
    // reaches strlen.
    if (collect && (g_name_too_long || scope.names.size() + 1 > std::strlen(text) + 1)) {
        qc_fail(QC_ERR_FAILED, "Host variable list does not fit in the statement text");
        return parse_failed(query, mode);
    }
    if (qc_build_matrix(query) != 0) return parse_failed(query, mode);

    // With one of these traces on, the text is kept for the trace output. Otherwise it is kept
    // when the low bit of dbres_dbcinit is clear or the statement modifies rows. Without a copy,
    // the traces print "< unknown >".
    const int32_t kept = QC_TRACE_EVALUATED | QC_TRACE_TIMES | QC_TRACE_PLAN;
    // An UPDATE keeps its text for the check of what the roles let the user write.
    if (!(dbres_dbcinit & 1) || (qp_trace_flags & kept) || qc_is_modify(query)) {
        // The copy has to be made before the name list overwrites the caller's text at the end of
        // this function.
        const std::string copy = trimmed(text);
        query->statement_text = static_cast<char *>(al_alloc(
            static_cast<uint32_t>(copy.size() + 1), AL_BY_ID, query->compile_group, nullptr));
        // Running out of memory for the copy does not fail the parse; statement_text just stays
        // null, which the traces test for.
        if (query->statement_text != nullptr)
            std::memcpy(query->statement_text, copy.c_str(), copy.size() + 1);
    }
    if (qp_trace_flags & QC_TRACE_TIMES) query->fetch_times = new_fetch_times(query);
    SQLStatementTimingEnd(SQL_TIMING_PREPARE, timing_id);
    // After a parse that collects names the new query stays current; after a plain parse none is.
    if (!collect) Qpc_top = nullptr;
    // Only a query that passed every check gets this far, since parse_failed releases the others
    // before they are linked or marked as parsed.
    qc_link_query(query);
    query->status = QPC_PARSED;
    if (qp_calls_traced()) {
        char label[64];
        std::snprintf(label, sizeof label, "SqlParse: after parse (e = %d)", query->error_number);
        qp_dump_header(query, label);
    }
    if (qp_trace_flags & QC_TRACE_EVALUATED)
        qp_trace(0, "Evaluated Query (QID : %ld)\n%s\n", static_cast<long>(query->qid),
                 query->statement_text != nullptr ? query->statement_text : "< unknown >");
    // The quiet mode covers the parse alone, so later operations on this query report their errors
    // as usual.
    query->flags &= ~QPC_QUIET;
    query->error_number = 0;
    zdb_errno = 0;
    if (collect) {
        // The caller asked for the list in its own buffer (checked above to fit).
        char *buffer = const_cast<char *>(text);
        std::memcpy(buffer, scope.names.data(), scope.names.size());
        // The entries contain zero bytes, so the list cannot be read as a C string: a reader goes
        // from entry to entry by the length byte. This zero stands where the next entry's kind
        // would be. After the single name "ab" it is byte 6.
        buffer[scope.names.size()] = '\0';
    }
    return query;
}

// Stores one value in a host variable. In flags, 0x1 records that the value differs from the one
// before, 0x2 that the text is a copy made here and must be freed here, and 0x4, set by SqlBind,
// that the variable was bound. Memory comes from the compile group of Qpc_top, so the variable's
// query must be current.
int fill_where_var(int type, int length, void *value, QpcHostvarEntry *var) {
    if (var == nullptr) return -1;
    bool changed = false;
    switch (type) {
        case 6: {
            // The first bind settles the type: declared_type becomes kTypeString below, even from
            // 0 or kTypeAny, and a later numeric bind of the same variable is refused. The numeric
            // case does the same the other way round.
            if (var->declared_type != kTypeString && var->declared_type != 0 &&
                var->declared_type != kTypeAny) {
                qc_fail(QC_ERR_FAILED, "Illegal type assigned to %s, expected %s", var->name,
                        "[NUMBER]");
                return -1;
            }
            // For a string, value is the address of a char pointer and not the text itself.
            const char *text =
                value != nullptr ? *static_cast<const char *const *>(value) : nullptr;
            if (text == nullptr || length < 0) {
                qc_fail(QC_ERR_FAILED, "Illegal value assigned to %s", var->name);
                return -1;
            }
            var->declared_type = kTypeString;
            // length is an upper limit, and the text need not be terminated within it. "abc" with
            // length 10 gives 3 bytes, with length 2 it gives "ab".
            const size_t n = strnlen(text, static_cast<size_t>(length));
            if (var->value_kind != QP_STRING) {
                changed = true;
            } else {
                const char *old = var->value.text != nullptr ? var->value.text : "";
                // Binding an equal text again keeps the old copy and does not raise 0x1.
                changed = std::strlen(old) != n || std::memcmp(old, text, n) != 0;
            }
            if (changed) {
                // The new copy is complete before the old one is freed. A failed allocation thus
                // leaves the old value usable, and the caller may even pass a text that points
                // into the old copy.
                auto *copy = static_cast<char *>(al_alloc(static_cast<uint32_t>(n + 1),
                                                          AL_BY_ID | AL_FREEABLE,
                                                          Qpc_top->compile_group, nullptr));
                if (copy == nullptr) {
                    qc_fail(QC_ERR_OUT_OF_MEMORY, "Out of memory binding %s", var->name);
                    return -1;
                }
                std::memcpy(copy, text, n);
                copy[n] = '\0';
                // Only a text with 0x2 set was allocated here; any other belongs to someone else
                // and must not be freed.
                if ((var->flags & 0x2) && var->value_kind == QP_STRING &&
                    var->value.text != nullptr)
                    al_free(var->value.text);
                var->value_kind = QP_STRING;
                var->value.text = copy;
                var->flags |= 0x2;
            }
            if (qp_calls_traced()) qp_trace(0, "Value(str): '%s'\n", var->value.text);
            break;
        }
        case 3:
        case 5: {
            if (var->declared_type != kTypeNumber && var->declared_type != 0 &&
                var->declared_type != kTypeAny) {
                qc_fail(QC_ERR_FAILED, "Illegal type assigned to %s, expected %s", var->name,
                        "[STRING]");
                return -1;
            }
            if (value == nullptr) {
                qc_fail(QC_ERR_FAILED, "Illegal value assigned to %s", var->name);
                return -1;
            }
            var->declared_type = kTypeNumber;
            if ((var->flags & 0x2) && var->value_kind == QP_STRING && var->value.text != nullptr)
                al_free(var->value.text);
            var->flags &= static_cast<uint8_t>(~0x2);
            if (type == 3) {
                // The bytes are copied because value is an untyped pointer that need not be
                // aligned for the number.
                int32_t number;
                std::memcpy(&number, value, sizeof number);
                changed = var->value_kind != QP_LONG || var->value.lng != number;
                var->value_kind = QP_LONG;
                var->value.lng = number;
                if (qp_calls_traced()) qp_trace(0, "Value(int): %ld\n", var->value.lng);
            } else {
                double number;
                std::memcpy(&number, value, sizeof number);
                // A variable that already holds a double keeps its record and only has the number
                // replaced, so executing the query many times does not allocate again for each
                // bind.
                QpDouble *record = var->value_kind == QP_DOUBLE
                                       ? static_cast<QpDouble *>(var->value.record)
                                       : nullptr;
                if (record == nullptr) {
                    record = static_cast<QpDouble *>(al_alloc(sizeof(QpDouble), AL_BY_ID | AL_ZERO,
                                                              Qpc_top->compile_group, nullptr));
                    if (record == nullptr) {
                        qc_fail(QC_ERR_OUT_OF_MEMORY, "Out of memory binding %s", var->name);
                        return -1;
                    }
                    record->digits = 255;
                    changed = true;
                } else {
                    // A NaN compares unequal to itself, so binding one counts as a change each
                    // time.
                    changed = record->value != number;
                }
                if (changed) {
                    record->value = number;
                    record->rounding = 1;
                }
                var->value_kind = QP_DOUBLE;
                var->value.record = record;
                if (qp_calls_traced()) qp_trace(0, "Value(dbl): %f\n", number);
            }
            break;
        }
        default:
            qc_fail(QC_ERR_FAILED, "Type %d not implemented in fill_where_var", type);
            return -1;
    }
    // The bit is only ever raised here. An unchanged value leaves it as it was, so a change from
    // an earlier bind is not lost.
    if (changed) var->flags |= 0x1;
    return 0;
}

// Names are compared exactly, including case, and the first match takes the value. A name the
// query does not use is no error: the result is 0, and a warning is traced if warnings are on.
int SqlBind(QpcQuery *query, const char *name, int type, int length, void *value) {
    if (!enter(query)) return -1;
    if (qp_calls_traced()) {
        char label[QC_ERROR_MAX];
        std::snprintf(label, sizeof label, "SqlBind for %s", name != nullptr ? name : "");
        qp_dump_header(query, label);
    }
    for (QpcHostvarEntry *var = query->host_variables; var != nullptr; var = var->next) {
        if (name == nullptr || std::strcmp(var->name, name) != 0) continue;
        var->flags |= 0x4;
        return fill_where_var(type, length, value, var);
    }
    if (qp_trace_flags & QP_TRACE_WARNINGS)
        qp_trace(0, "Host variable '%s' not used in query\n", name != nullptr ? name : "");
    return 0;
}

int SqlSelectBind(QpcQuery *query, const char *name, sql_extvar target) {
    if (!enter(query)) return -1;
    bool found = false;
    // The loop does not stop at a match, so several items with the same target name all get the
    // variable. As in SqlBind, an unknown name gives 0 and at most a warning.
    for (auto *item = static_cast<QpcSelItem *>(query->select_parts->items); item != nullptr;
         item = item->next)
        if (name != nullptr && item->host_target != nullptr &&
            std::strcmp(item->host_target, name) == 0) {
            item->extvar = target;
            found = true;
        }
    if (!found && (qp_trace_flags & QP_TRACE_WARNINGS))
        qp_trace(0, "Select part %s not existing\n", name != nullptr ? name : "");
    return 0;
}

int SqlGetError(QpcQuery *query, int *error_number, const char **text) {
    if (!enter(query, true)) return -1;
    const char *message = query->error_text != nullptr ? query->error_text : "";
    if (error_number != nullptr) *error_number = query->error_number;
    // The caller gets a pointer to the query's own text and not a copy. It must be used before the
    // next operation on this query, which clears the error, and before SqlClose.
    if (text != nullptr) *text = message;
    if (qp_calls_traced()) {
        qp_dump_header(query, "SqlGetError");
        qp_trace(0, "Error %d Message %s\n", query->error_number, message);
    }
    return 0;
}

int SqlClose(QpcQuery *query) {
    if (!enter(query)) return -1;
    if (qp_calls_traced()) qp_dump_header(query, "SqlClose");
    if (qp_trace_flags & QC_TRACE_TIMES) qc_report_fetch_times(query, "SqlClose");
    // The timing id and the fetch times both come from the query, so they are taken before it is
    // freed. The closing time can then still be booked under the id.
    const int timing_id = SQLClassicTimingId(query->qid);
    SQLStatementTimingBegin(timing_id, SQL_TIMING_CLOSE);
    qc_free_query(query);
    Qpc_top = nullptr;
    SQLStatementTimingEnd(SQL_TIMING_CLOSE, timing_id);
    return 0;
}

// The results 1, 2 and 4 are the kinds sql_action turns into words. 0 stands for none of the three
// statements and -1 for an unknown id.
int SqlActionType(QpcQuery *query) {
    if (!enter(query)) return -1;
    const int32_t flags = query->select_parts->flags;
    if (flags & QPC_SEL_SELECT) return 1;
    if (flags & QPC_SEL_DELETE) return 4;
    if (flags & QPC_SEL_UPDATE) return 2;
    return 0;
}

int SqlQueryWithRpoint(QpcQuery *query) {
    if (!enter(query)) return -1;
    return (query->select_parts->flags & QPC_SEL_RETRY) ? 1 : 0;
}

const char *sql_action(int kind) {
    switch (kind) {
        case 1:
            return "select";
        case 2:
            return "update";
        case 4:
            return "delete";
        default:
            return "unknown sql statement";
    }
}

// ---- traces

void qp_dump_header(const QpcQuery *query, const char *label) {
    char prefix[96] = "";
    if (qp_trace_flags & QC_TRACE_TIMESTAMP) {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        const int seconds = static_cast<int>(now.tv_sec);
        const struct tm *t = al_localtime(&seconds);
        // struct tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01. The
        // microseconds are cut to milliseconds: 45678 prints as .045.
        std::snprintf(prefix, sizeof prefix,
                      "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03ld]:", t->tm_year + 1900, t->tm_mon + 1,
                      t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                      static_cast<long>(now.tv_usec / 1000));
    }
    qp_trace(0, "%s[%s] SqlId : %p - QID : %ld - Status : %d\n", prefix, label,
             static_cast<const void *>(query), static_cast<long>(query != nullptr ? query->qid : 0),
             query != nullptr ? query->status : 0);
}

// Times are kept in milliseconds and printed in seconds. The counters are cleared at the end, so
// the next report covers only the fetches made since this one. A query without a record, or with
// nothing recorded, prints nothing.
void qc_report_fetch_times(QpcQuery *query, const char *where) {
    QpcFetchTimes *t = query != nullptr ? query->fetch_times : nullptr;
    if (t == nullptr || (t->rows == 0 && t->total == 0)) return;
    qp_trace(0, "================================================\n");
    qp_trace(0, "Fetch times of Query (QID : %ld) Trans %d (%s) in %s :\n\n%s\n",
             static_cast<long>(query->qid), query->session, session_name(query->session), where,
             query->statement_text != nullptr ? query->statement_text : "< unknown >");
    qp_trace(0, "------------------------------------------------\n");
    qp_trace(0, "Nr Rows Fetched                 : %5ld\n", static_cast<long>(t->rows));
    if (t->rows > 0) {
        qp_trace(0, "Fetch Time for 1st Row          : %6.3f sec\n", t->first_row / 1000.0);
        // With a single row the maximum and the averages would only repeat the first figure, and
        // the last one would divide by rows - 1, which is zero. For 4 rows, a total of 100 and a
        // longest of 40, the averages are 25 and (100 - 40) / 3 = 20, printed as 0.025 and 0.020.
        if (t->rows > 1) {
            qp_trace(0, "Max Fetch Time                  : %6.3f sec\n", t->longest / 1000.0);
            qp_trace(0, "Average Fetch Time              : %6.3f sec\n",
                     (t->total / t->rows) / 1000.0);
            qp_trace(0, "Average Fetch Time (except Max) : %6.3f sec\n",
                     ((t->total - t->longest) / (t->rows - 1)) / 1000.0);
        }
    }
    qp_trace(0, "Total Time                      : %6.3f sec\n", t->total / 1000.0);
    qp_trace(0, "================================================\n");
    *t = QpcFetchTimes{};
}

namespace {

int32_t resource_flags() {
    const int32_t value = db_resource_zt_sql_trace();
    // Zero and negative values of the resource turn tracing off altogether, so a negative number
    // is never read as a set of bits.
    return value <= 0 ? 0 : (value & ~QC_TRACE_IGNORED);
}

}  // namespace

int init_qpc_debug(void) {
    // Flags that are already set win over the resource, which is read only while tracing is off.
    if (qp_trace_flags == 0) {
        qp_trace_flags = resource_flags();
        if (qp_trace_flags != 0)
            std::fprintf(stderr, "Tracing on: ZT_SQL_TRACE = %#o\n",
                         static_cast<unsigned>(qp_trace_flags));
    }
    // The callback is registered whether or not tracing is on now, so that a later change of the
    // resource reaches qc_trace_changed.
    if (set_db_resource_callback("zt_sql_trace", qc_trace_changed) < 0) {
        zdb_errno = QC_ERR_ILLEGAL_STATE;
        return -1;
    }
    return 0;
}

int qc_trace_changed(void) {
    const int32_t old_flags = qp_trace_flags;
    qp_trace_flags = resource_flags();
    // These are the bits that are on now and were off before: from 5 to 6 gives 6 & ~5 = 2. Traces
    // that stay on do not repeat the work below.
    const int32_t newly = qp_trace_flags & ~old_flags;
    if (newly & QP_TRACE_CALLS) {
        qp_trace(0, "---- start of query dump\n");
        // Queries parsed before the trace was switched on never printed their parse lines, so the
        // dump supplies them under similar labels.
        for (QpcQuery *q = qc_query_list; q != nullptr; q = q->next) {
            qp_dump_header(q, "SqlParse: before parsed");
            qp_trace(0, "Trans %d (%s) Query:\n%s\n", q->session, session_name(q->session),
                     q->statement_text != nullptr ? q->statement_text : "< unknown >");
            qp_dump_header(q, "SqlParse: after parsed");
        }
        qp_trace(0, "---- end of query dump\n");
    }
    if (newly & QC_TRACE_TIMES) {
        std::fprintf(stderr, "---- initialize times\n");
        for (QpcQuery *q = qc_query_list; q != nullptr; q = q->next) {
            // Queries parsed while timing was off have no record yet. One left from an earlier
            // period is reused and cleared, so that old figures do not mix with the new ones.
            if (q->fetch_times == nullptr) q->fetch_times = new_fetch_times(q);
            if (q->fetch_times == nullptr) {
                zdb_errno = QC_ERR_OUT_OF_MEMORY;
                Log_mesg("qc_debug.c", __LINE__, "init times", 0,
                         "timers could not be initialized");
                std::fprintf(stderr, "\n---- DBG_TIMES Failed\n");
                // One failed allocation switches time tracing off for all queries, and those
                // further down the list are not visited.
                qp_trace_flags &= ~QC_TRACE_TIMES;
                break;
            }
            *q->fetch_times = QpcFetchTimes{};
        }
    }
    std::fprintf(stderr, "\n---- ZT_SQL_TRACE set to %#o\n", static_cast<unsigned>(qp_trace_flags));
    char value[24];
    // This is printed last, so that the value put in the environment is the one in force, without
    // the time bit if it was just dropped. The format is octal with a leading zero: flags of 9
    // become "011".
    std::snprintf(value, sizeof value, "%#o", static_cast<unsigned>(qp_trace_flags));
    setenv("ZT_SQL_TRACE", value, 1);
    return 0;
}
