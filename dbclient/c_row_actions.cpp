#include "dbclient/c_row_actions.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_bind.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_domain_check.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_scan.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "zdb_api.h"

namespace {

const char *const kSource = "c_row_actions";

#define C_PTR "%016" PRIXPTR
#define C_PTR_ARG(p) static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(p))

constexpr int kKeyImageMax = 1024;

// Buffered actions of the engine.
constexpr int kBufInsert = 101;
constexpr int kBufDelete = 102;
constexpr int kBufUpdate = 103;
constexpr int kBufRefcnt = 104;
constexpr int kBufRefresh = 105;
constexpr int kBufRepair = 109;

// Row flags that only the engine sets: the check-only update of db_check_row_changed and the
// answers of the read-driver walks.
constexpr uint32_t kEngineRowFlags =
    ROW_CHECK_CHANGED | ROW_CHILDREN_ON_DRIVER | ROW_PARENTS_ON_DRIVER;

// A zero-filled scratch buffer of n bytes, on the stack up to 2 KB (the rows of most tables, so
// that a row action allocates nothing), else on the heap.
class Scratch {
  public:
    explicit Scratch(size_t n) : size_(n) {
        if (n <= sizeof local_) {
            std::memset(local_, 0, n);
            data_ = local_;
        } else {
            heap_.assign(n, 0);
            data_ = heap_.data();
        }
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }

  private:
    unsigned char local_[2048];
    std::vector<unsigned char> heap_;
    unsigned char *data_ = nullptr;
    size_t size_;
};

// The flag word of any command the engine takes; 0 for one that names none.
uint32_t flags_of(int command) {
    if (command >= 1 && command <= C_ROW_COMMAND_MAX) return row_command_flags(command);
    return second_form_flags(command);
}

const dd_table *table_of(const c_company_cursor *cc) {
    return cc->attachment->key->table;
}

uint32_t row_state(const c_company_cursor *cc) {
    return cc->record->scan != nullptr ? cc->record->scan->row_state : 0;
}

void set_row_state(c_company_cursor *cc, uint32_t state) {
    if (cc->record->scan != nullptr) cc->record->scan->row_state = state;
}

// A read by key of a table whose rows the roles restrict: the driver reads the row by key, with
// the lock when `lock` is set, and the image is judged as the scans' statements judge rows
// (cursor_row_visible). A hidden row answers as a missing one (111) and `row` keeps what it held.
// The lock our driver takes for a locked one is its write transaction, which a locked read of a
// missing key takes too: nothing is locked that the user could not lock with any key. A table the
// roles show no row of is not asked (its buffered writes are sent). 0, or -1 with zdb_errno (the
// read's code, 111, or the code of a condition that cannot be decided).
int read_visible_row_by_key(c_company_cursor *cc, int lock, unsigned char *row) {
    if (cursor_rows_none(cc)) {
        // What the session buffered is sent as a read would send it.
        if (flush_buffered_updates(cc->attachment->server_session) != 0) return -1;
        zdb_errno = E_ZDB_NOT_FOUND;
        return -1;
    }
    const dd_table *table = table_of(cc);
    Scratch image(static_cast<size_t>(std::max(table->internal_length, table->real_length)));
    std::memcpy(image.data(), row, image.size());
    if (exec_row_by_key(cc, lock, image.data()) != 0) return -1;
    const int visible = cursor_row_visible(cc, image.data());
    if (visible < 0) return -1;
    if (visible == 0) {
        zdb_errno = E_ZDB_NOT_FOUND;
        return -1;
    }
    std::memcpy(row, image.data(), static_cast<size_t>(table->real_length));
    return 0;
}

// An equality read on key 1, one request to the driver: remembers a locked or delayed read as a
// delayed lock, and the read's direction and the row's key in the scan state (in both key buffers
// when key 1 allows duplicates). On a table whose rows the roles restrict it keeps to them
// (read_visible_row_by_key).
int read_by_key(c_company_cursor *cc, unsigned char *row, int base) {
    const int lock = base == 14 ? 1 : 0;
    const int read = cursor_rows_restricted(cc) ? read_visible_row_by_key(cc, lock, row)
                                                : exec_row_by_key(cc, lock, row);
    if (read != 0) return -1;
    const dd_table *table = table_of(cc);
    c_company_record *record = cc->record;
    if (base == 14 || base == 37) {
        const int id = put_dlock_row(cc, row);
        if (id < 0) return -1;
        put_dlock_in_row(table, row, id);
        if (record->scan != nullptr) record->scan->dlock_id = id;
    }
    if (record->scan != nullptr) {
        const dd_key *key = find_table_key(table, 1);
        std::vector<unsigned char> image(static_cast<size_t>(max_key_length(table)) + 1);
        const long length = pack_key(key, row, image.data()) - image.data();
        if (length > record->scan->key_length) {
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
        }
        record->scan->direction = C_SCAN_EQUAL;
        std::memcpy(record->scan->keys[0], image.data(), static_cast<size_t>(length));
        if (record->key_duplicates)
            std::memcpy(record->scan->keys[1], image.data(), static_cast<size_t>(length));
    }
    return 0;
}

// A program's counter change (64) writes the counters of the stored row whose key 1 `row`
// holds: it needs the update permission on that row. The caller's other values say nothing of
// it, so unless the roles allow an update of every row of the table, the stored row is read by
// key (no lock) and checked: a row the roles hide answers as a missing one; a table whose every
// update the roles refuse is refused first, unread. 0, or -1 with
// zdb_errno (111 no such row or a hidden one, 208 no update permission, the read's code, or the
// code of a role condition that cannot be decided on the row).
int check_counter_change(c_company_cursor *cc, const unsigned char *row) {
    const dd_table *table = table_of(cc);
    const c_company_record *record = cc->record;
    if (perm_rows_all_allowed(table->name, kBufUpdate, record->logical_company,
                              record->physical_company))
        return 0;
    // A table the roles let no row of be updated (read-only, no access) refuses before any read.
    if (check_cursor_action_permission(cc, kBufUpdate, nullptr) != 0) return -1;
    Scratch stored(static_cast<size_t>(table->internal_length) + 2);
    std::memcpy(stored.data(), row, stored.size());
    if (exec_row_by_key(cc, 0, stored.data()) != 0) return -1;
    const int visible = cursor_row_visible(cc, stored.data());
    if (visible < 0) return -1;
    if (visible == 0) {
        zdb_errno = E_ZDB_NOT_FOUND;
        return -1;
    }
    return check_cursor_action_permission(cc, kBufUpdate, stored.data());
}

int route(c_company_cursor *cc, unsigned char *row, int command, int32_t row_flags) {
    if (check_cursor(cc) != 0) return -1;
    if (buffered_entry_count(cc) == 0 && check_att_cursor(cc) != 0) return -1;
    const dd_table *table = table_of(cc);
    // Every command that writes a new image is checked, the batched update (63) included.
    if (((flags_of(command) & C_ROW_DOMAIN_CHECK) || command == 63) && al_res_domaincheck != 0 &&
        !check_dd_columns(table->column_count, table->columns, row)) {
        zdb_errno = E_ZDB_DOMAIN;
        return -1;
    }
    int action = 0;
    uint32_t flags = static_cast<uint32_t>(row_flags);
    int send_now = 0;
    switch (command) {
        case 21:
        case 41:
            action = kBufDelete, flags |= ROW_SEND_NOW, send_now = 1;
            break;
        case 22:
            action = kBufInsert, flags |= ROW_SEND_NOW, send_now = 1;
            break;
        case 23:
        case 42:
            action = kBufUpdate, flags |= ROW_SEND_NOW, send_now = 1;
            break;
        case 25:
            action = kBufRepair, send_now = 1;
            break;
        case 43:
            action = kBufUpdate, flags = ROW_CHECK_CHANGED | ROW_SEND_NOW, send_now = 1;
            break;
        case 61:
            action = kBufDelete;
            break;
        case 62:
            action = kBufInsert;
            break;
        case 63:
            action = kBufUpdate;
            break;
        case 64:
            action = kBufRefcnt;
            break;
        default:
            if (command >= 101 && command <= 109) action = command;
            break;
    }
    if (command == 21 || command == 41 || command == 23 || command == 42 || command == 43)
        put_dlock_in_row(table, row, cc->record->scan != nullptr ? cc->record->scan->dlock_id : 0);
    switch (action) {
        case kBufInsert:
            return buffer_insert(cc, row, flags, send_now);
        case kBufDelete:
            return buffer_delete(cc, row, flags, send_now);
        case kBufUpdate:
            return buffer_update(cc, row, flags, send_now);
        case kBufRefresh:
            return 0;
        case kBufRefcnt:
            return buffer_refcnt(cc, row, flags);
        case kBufRepair:
            return buffer_repair_mlf(cc, row, flags, send_now);
        default:
            break;
    }
    const int base = command % 256;
    c_scan_state *scan = cc->record->scan;
    // A read that takes no lock leaves no delayed lock: a later delayed write must not take the
    // lock of a row read before it.
    if (base >= 1 && base <= 19 && base % 2 == 1 && scan != nullptr) scan->dlock_id = 0;
    // A read by key goes to the driver, which knows nothing of the user's roles: on a table whose
    // rows the roles restrict, the library judges the image (read_visible_row_by_key), and a row
    // they hide answers as a missing row does (-1, 111). A read by key keeps a locked or delayed
    // row under a delayed-lock id of its own, as put_dlock_row does on the driver's road, so that
    // the row of an earlier read by key keeps its image under its id. A failed read leaves the
    // cursor's id as it was.
    const bool by_key = cc->record->key_number == 1;
    if (by_key && (base == 13 || base == 14 || base == 37)) return read_by_key(cc, row, base);
    // The current row in the order of key 1 is read again by its key, kept in the scan state.
    // It stands for the scan's current read: a failure is 1, and a row not found is no current
    // row (112).
    if (by_key && (base == 15 || base == 16 || base == 38) && scan != nullptr &&
        (scan->row_state & C_ROW_CURRENT)) {
        const dd_key *key = find_table_key(table, 1);
        if (key != nullptr) {
            unpack_columns(row, scan->keys[0], key->parts);
            if (read_by_key(cc, row, base == 16 ? 14 : base == 38 ? 37 : 13) == 0) return 0;
            if (zdb_errno == E_ZDB_NOT_FOUND) zdb_errno = E_ZDB_NO_CURRENT;
            return 1;
        }
    }
    if (c_scan_read_hook != nullptr) return c_scan_read_hook(base, cc, row) != 0 ? 1 : 0;
    zdb_errno = E_ZDB_ILLEGAL_STATE;
    Log_mesg(kSource, __LINE__, "Row action", 0, "Read %s on '%s' needs a scan, not available.",
             zdb_row_action(command), table->name);
    return 1;
}

}  // namespace

extern "C" {

c_scan_read_fn c_scan_read_hook = scan_read;

uint16_t zdb_compnr_from_cursor(c_cursor *cursor) {
    if (cursor == nullptr || !is_open_cursor(cursor)) return 0xFFFF;
    return static_cast<uint16_t>(cursor->default_company);
}

void put_dlock_in_row(const dd_table *table, unsigned char *row, int32_t id) {
    if (table == nullptr || row == nullptr) return;
    al_put_be32(row + table->real_length, static_cast<uint32_t>(id));
}

int delayed_read_command(int command) {
    if (command >= 1 && command <= 19 && (command % 2) == 1) return 31 + command / 2;
    return command;
}

uint32_t update_row_state(int command, int result, uint32_t state) {
    constexpr uint32_t both = C_ROW_CURRENT | C_ROW_POSITIONED;
    switch (command) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 17:
        case 18:
        case 19:
        case 20:
        case 31:
        case 32:
        case 35:
        case 36:
        case 37:
        case 39:
        case 40:
        case 51:
        case 52:
        case 55:
        case 56:
        case 57:
        case 59:
        case 60:
            if (result == 0 || zdb_errno == E_ZDB_SCAN_POSITION) return state | both;
            return state & ~both;
        case 5:
        case 6:
        case 7:
        case 8:
        case 15:
        case 16:
        case 33:
        case 34:
        case 38:
        case 53:
        case 54:
        case 58:
            if (result == 0 || zdb_errno == E_ZDB_SCAN_POSITION) return state | both;
            if (zdb_errno == E_ZDB_END_OF_SCAN) return state;
            return state & ~both;
        case 21:
        case 41:
        case 61:
            return result == 0 ? state & ~static_cast<uint32_t>(C_ROW_CURRENT) : state;
        case 23:
        case 42:
        case 63:
        case 64:
            return result == 0 ? state | both : state;
        default:
            return state;
    }
}

int exec_row_by_key(c_company_cursor *cc, int lock, unsigned char *row) {
    if (flush_buffered_updates(cc->attachment->server_session) != 0) return -1;
    const dd_table *table = table_of(cc);
    const dd_key *key = find_table_key(table, 1);
    if (key == nullptr) {
        Log_mesg(kSource, __LINE__, "Key description", 0, "Get key description failed");
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    // The key image goes out in the buffer that the answer's row is read over.
    const size_t room = static_cast<size_t>(table->internal_length) + kKeyImageMax;
    Scratch buffer(room);
    if (key_size(key->parts) > kKeyImageMax) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    const long length = pack_key(key, row, buffer.data()) - buffer.data();
    if (send_exe_row_cntr(cc->record->logical_company, cc, lock ? 1u : 0u, buffer.data(),
                          static_cast<int>(length), nullptr) != 0)
        return -1;
    std::memcpy(row, buffer.data(), static_cast<size_t>(table->real_length));
    return 0;
}

int dispatch_row_command(c_company_cursor *cc, unsigned char *row, int command, int32_t row_flags) {
    const int result = route(cc, row, command, row_flags);
    if (cc->attachment != nullptr && cc->attachment->server_session != nullptr)
        cc->attachment->server_session->activity |= C_SS_ACTIVE;
    return result;
}

int exec_row_command(int command, c_company_cursor *cc, int32_t row_flags) {
    uint32_t flags = flags_of(command);
    if (!c_logged_on) {
        zdb_errno = E_ZDB_NOT_LOGGED_ON;
        return -1;
    }
    zdb_errno = 0;
    if (check_cursor(cc) != 0) return -1;
    clear_reference_error(cc);
    // A command below 1 names no command: with an empty flag word it ends as an illegal read.
    if ((command > 43 && command < 51) || (command > 64 && command < 101) || command > 109) {
        zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    // A write, a program's counter change among them, of a read-only transaction.
    if (((flags & (C_ROW_INSERTS | C_ROW_UPDATES | C_ROW_DELETES)) || command == 64) &&
        refuse_read_only_write(cc->attachment->server_session->session->id) != 0)
        return -1;
    c_company_record *record = cc->record;
    const dd_table *table = table_of(cc);
    const uint32_t state = row_state(cc);
    if (((flags & C_ROW_NEEDS_CURRENT) && !(state & C_ROW_CURRENT)) ||
        ((flags & C_ROW_NEEDS_POSITION) && !(state & C_ROW_POSITIONED))) {
        zdb_errno = E_ZDB_NO_CURRENT;
        return -1;
    }
    Scratch row(static_cast<size_t>(table->internal_length) + 2);
    if (record->binding_count > 0)
        bind_to_buf_n(record->binding_count, static_cast<c_bind_entry *>(record->bindings),
                      row.data());
    else if (record->bindings != nullptr)
        std::memcpy(row.data(), record->bindings, static_cast<size_t>(table->internal_length));
    const bool table_locked = (cc->attachment->flags & C_TA_LOCKED) != 0;
    if ((flags & (C_ROW_UPDATES | C_ROW_DELETES)) && command <= 30) {
        if (table_locked && !(state & C_ROW_LOCKED)) {
            Scratch scratch(row.size());
            if (flags & C_ROW_UPDATES)
                std::memcpy(scratch.data(), row.data(), static_cast<size_t>(table->real_length));
            if (dispatch_row_command(cc, scratch.data(), 38, 0) != 0) return -1;
        } else if (!(state & C_ROW_LOCKED)) {
            zdb_errno = E_ZDB_NOT_LOCKED;
            if (c_debug_flags & C_DEBUG_REQUESTS)
                std::fprintf(stderr,
                             "<-> EXE_ROW_CNTR on cursor " C_PTR " (%s%03d) action %s - error %d\n",
                             C_PTR_ARG(cc), table->name, record->physical_company,
                             zdb_row_action(command), E_ZDB_NOT_LOCKED);
            return -1;
        }
    }
    if ((flags & C_ROW_RETURNS_ROW) && !(flags & C_ROW_LOCKS) && command <= 30 && table_locked) {
        command = delayed_read_command(command);
        flags = flags_of(command);
    }
    // A counter change refused on the stored row reaches nothing; a missing row it may forgive.
    int result = command == 64 && check_counter_change(cc, row.data()) != 0
                     ? -1
                     : dispatch_row_command(cc, row.data(), command, row_flags);
    if (result != 0 && row_flags != 0 &&
        ((zdb_errno == E_ZDB_DUPLICATE && (row_flags & C_ROWF_IGNORE_DUPLICATE)) ||
         (zdb_errno == E_ZDB_NOT_FOUND && (row_flags & C_ROWF_IGNORE_NOT_FOUND)) ||
         (zdb_errno == E_ZDB_CHANGED && (row_flags & C_ROWF_IGNORE_CHANGED)))) {
        zdb_errno = 0;
        result = 0;
    }
    if (result == 0 && (flags & C_ROW_RETURNS_ROW)) {
        if (record->binding_count > 0)
            buf_to_bind_n(record->binding_count, static_cast<c_bind_entry *>(record->bindings),
                          row.data());
        else if (record->bindings != nullptr)
            std::memcpy(record->bindings, row.data(), static_cast<size_t>(table->internal_length));
    }
    uint32_t next = update_row_state(command, result, row_state(cc));
    if (result != 0) {
        set_row_state(cc, next);
        return result;
    }
    if (flags & C_ROW_LOCKS)
        next |= C_ROW_LOCKED;
    else if (command != 22 && command != 43)
        next &= ~static_cast<uint32_t>(C_ROW_LOCKED);
    set_row_state(cc, next);
    return 0;
}

int zdb_exec_row(c_cursor *cursor, int command, int row_flags, int company) {
    reset_zdb_msg();
    if (!is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    uint16_t number = static_cast<uint16_t>(company & 0xffff);
    if (number == 0xFFFF) number = static_cast<uint16_t>(cursor->default_company);
    if (number == 0xFFFF || number > 999) {
        zdb_errno = E_ZDB_COMPNR;
        Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.",
                 static_cast<int16_t>(number), zdb_row_action(command), cursor->table->name);
        return -1;
    }
    c_company_cursor *cc = nullptr;
    if (get_company_cursor(number, cursor, &cc) != 0) return -1;
    c_session *session = cursor->session;
    session->detail.code = 0;
    int result = -1;
    if (command >= kBufInsert && command <= kBufRepair) {
        // The buffered actions are the engine's own: a program names the commands that lead to
        // them, and those pass the domain and permission checks.
        zdb_errno = E_ZDB_ILLEGAL_ARG;
    } else {
        result = exec_row_command(
            command, cc, static_cast<int32_t>(static_cast<uint32_t>(row_flags) & ~kEngineRowFlags));
    }
    if (result != 0) {
        if (zdb_errno == E_ZDB_BUFFERED_UPDATE) {
            zdb_errno = session->detail.code;
            session->detail.code = E_ZDB_BUFFERED_UPDATE;
        }
        if (zdb_errno == E_ZDB_NOT_FOUND && (flags_of(command) & C_ROW_NEEDS_CURRENT))
            zdb_errno = E_ZDB_NO_CURRENT;
    }
    set_row_company_number(cursor, number);
    return result;
}

}  // extern "C"
