// Transaction notifications into "ztaud110" and the vode records of transaction boundaries.
#include "dbclient/c_tnr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dbclient/c_dbres.h"
#include "dbclient/c_dispatch.h"
#include "platform/al_chkpnt.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "platform/al_vode.h"
#include "zdb_api.h"
#include "zdb_dd.h"

namespace {

constexpr const char *kSource = "c_tnr.c";
constexpr int kInsert = 22;
constexpr int kInsertFlags = 1;
constexpr int kTnrError = 254;

// Stores the low byte first whatever the host's byte order, so 0x0102 in 2 bytes becomes 02 01.
// `bytes` must not exceed 8, the width of `value`.
void put_le(unsigned char *at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The time of a record: seconds and the milliseconds as nanoseconds.
void record_time(unsigned char *at, al_clock_time *now) {
    al_clock_gettime(now);
    put_le(at, static_cast<uint32_t>(now->seconds), 4);
    // The division drops everything below a millisecond: 123456789 is stored as 123000000. The
    // clock in `now` keeps its full value, and callers hand that one to emit as the start time.
    put_le(at + 4, static_cast<uint32_t>(now->nanoseconds / 1000000 * 1000000), 4);
}

void emit(int kind, const al_clock_time &start, const unsigned char *record, int length) {
    if (vode_threshold(VODE_TRANS) < 0)
        vode_write_record(VODE_TRANS, record, length);
    else
        vode_timer_start(kind, &start, record, length);
}

// The variable of one bound column of ztaud110.
struct Binding {
    const char *column;
    void *variable;
    int size;
};

// Returns -1 so that a caller can log, set zdb_errno and leave in one statement. With a company,
// `format` must hold exactly one int conversion; without one the text goes through "%s", so a
// percent sign in it is harmless.
int refuse(const char *format, int company = -1) {
    if (company >= 0)
        Log_mesg(kSource, __LINE__, "audit_write_tnr", 0, format, company);
    else
        Log_mesg(kSource, __LINE__, "audit_write_tnr", 0, "%s", format);
    zdb_errno = kTnrError;
    return -1;
}

}  // namespace

extern "C" {

int trace_transactions_on(void) {
    return vode_tracing_on() && vode_level(VODE_TRANS) != 0;
}

void trace_transaction_begin(int32_t transaction_id, int kind) {
    if (!trace_transactions_on()) return;
    // kind, 2 bytes of padding, time, nanoseconds, transaction id, 16-bit 0, 2 bytes of padding,
    // the location text with its NUL: the text's length + 21 bytes.
    const char *location = vode_location_text();
    if (location == nullptr) location = "";
    const size_t text = std::strlen(location);
    // 21 is the 20 bytes of fixed fields plus the NUL. A location that does not fit drops the
    // whole record instead of being cut.
    if (text + 21 > VODE_MAX_DATA) return;
    const int length = static_cast<int>(text) + 21;
    // Zeroing the buffer also supplies the padding and the 16-bit 0 at offset 16, which are not
    // set below.
    unsigned char record[VODE_MAX_DATA] = {};
    put_le(record, static_cast<uint16_t>(kind), 2);
    al_clock_time now{};
    record_time(record + 4, &now);
    put_le(record + 12, static_cast<uint32_t>(transaction_id), 4);
    std::memcpy(record + 20, location, text + 1);
    emit(kind, now, record, length);
}

void trace_transaction_end(int32_t transaction_id) {
    if (!trace_transactions_on()) return;
    // kind 2, 2 bytes of padding, the transaction id.
    unsigned char record[8] = {};
    put_le(record, 2, 2);
    put_le(record + 4, static_cast<uint32_t>(transaction_id), 4);
    // Written directly rather than through emit: this record carries no time and the threshold has
    // no say in it.
    vode_write_record(VODE_TRANS, record, sizeof record);
}

// Unlike the two functions above, this one does not ask trace_transactions_on itself.
void trace_server_transaction(int kind, uint32_t session_id, uint32_t host_address,
                              uint32_t driver_pid, uint32_t server_session_id) {
    // kind, 2 bytes of padding, time, nanoseconds and the four values.
    unsigned char record[28] = {};
    put_le(record, static_cast<uint16_t>(kind), 2);
    al_clock_time now{};
    record_time(record + 4, &now);
    put_le(record + 12, session_id, 4);
    put_le(record + 16, host_address, 4);
    put_le(record + 20, driver_pid, 4);
    put_le(record + 24, server_session_id, 4);
    emit(kind, now, record, sizeof record);
}

// Binds ten local variables to one cursor, fills those common to all rows once, then changes the
// rest and executes the insert for each entry. An empty list inserts nothing and still gives 1.
int audit_write_tnr(c_session *session) {
    dbc_trace("write transaction-notifications\n");
    if (ddtable("ztaud110") == nullptr)
        return refuse("DD of ztaud110 not found;\nCan't create transaction notification; ABORT");

    // Each text has one byte more than its bound size, so the copies of exactly 20, 13 or 8 bytes
    // below leave the final NUL in place.
    char trid[21] = {}, sess[14] = {}, user[9] = {}, tabl[9] = {};
    int16_t tsnr = 0, comp = 0, seqn = 0, compnr = 0;
    int32_t comt = 0, trof = 0;
    const Binding bindings[] = {
        {"ztaud110.trid", trid, 20},      {"ztaud110.tsnr", &tsnr, 2}, {"ztaud110.sess", sess, 13},
        {"ztaud110.user", user, 8},       {"ztaud110.comt", &comt, 4}, {"ztaud110.tabl", tabl, 8},
        {"ztaud110.comp", &comp, 2},      {"ztaud110.seqn", &seqn, 2}, {"ztaud110.trof", &trof, 4},
        {"ztaud110._compnr", &compnr, 2},
    };
    // The 10 here, in the loop and in zdb_open must stay equal to the number of bindings.
    zdb_column_desc descriptors[10] = {};
    for (int i = 0; i < 10; ++i) {
        zdb_column_desc &d = descriptors[i];
        d.variable = bindings[i].variable;
        d.size = static_cast<uint16_t>(bindings[i].size);
        d.depth = 1;
        std::snprintf(d.column, sizeof d.column, "%s", bindings[i].column);
        const dd_column *column = ddcolumn(bindings[i].column);
        // A column that the dictionary does not know is bound as a short.
        d.type = static_cast<uint8_t>(column != nullptr ? column->type : DD_TYPE_SHORT);
    }
    c_cursor *cursor = nullptr;
    if (zdb_open(&cursor, "ztaud110", -1, descriptors, 10, session->id) != 0)
        return refuse("Open ztaud110 failed\nCan't create transaction notification; ABORT");

    // The transaction: its identifier from the first two numbers of the commit reply, its time
    // from the third.
    char buffer[32];
    // The first number is padded with blanks and the second with zeros: 42 and 7 give eight
    // blanks, then "420000000007", 20 characters in all.
    std::snprintf(buffer, sizeof buffer, "%10d%010d", session->notify[0], session->notify[1]);
    std::memcpy(trid, buffer, 20);
    // Pads with blanks and cuts to exactly 13 characters, so the copy never picks up the NUL of a
    // short name.
    std::snprintf(buffer, sizeof buffer, "%-*.*s", 13, 13, session->name);
    std::memcpy(sess, buffer, 13);
    std::snprintf(buffer, sizeof buffer, "%-8.8s", al_vorn_user_name());
    std::memcpy(user, buffer, 8);
    comt = session->notify[2];

    // The list holds the newest entry first: the rows go out oldest first.
    int count = 0;
    for (c_notification *n = session->notifications; n != nullptr; n = n->next) ++count;
    c_notification **entries = new c_notification *[count > 0 ? count : 1];
    int i = count;
    // Filling from the back reverses the list: of three entries the newest lands at index 2 and
    // the oldest at 0.
    for (c_notification *n = session->notifications; n != nullptr; n = n->next) entries[--i] = n;
    int result = 1;
    for (i = 0; i < count; ++i) {
        const c_notification *n = entries[i];
        tsnr = static_cast<int16_t>(i + 1);
        std::snprintf(buffer, sizeof buffer, "%-8.8s", n->table);
        // The cast matters because tolower is undefined for negative char values other than EOF.
        buffer[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[0])));
        std::memcpy(tabl, buffer, 8);
        comp = n->company;
        seqn = static_cast<int16_t>(n->sequence);
        trof = static_cast<int32_t>(n->offset);
        // Only the company the row is inserted in depends on the setting; the comp column holds
        // the entry's own. With the setting 0, an entry of company 812 goes into company 0 with
        // comp 812.
        const int company = dbres_audit_per_compnr != 0 ? n->company : 0;
        if (zdb_exec_row(cursor, kInsert, kInsertFlags, company) != 0) {
            zdb_close(cursor);
            // Cleared so that the close after the loop does not close the cursor again. Closing
            // comes before refuse, so nothing zdb_close does can replace the error number set
            // there.
            cursor = nullptr;
            result = refuse(
                "Insert into ztaud110 compnr %03d failed\nCan't create transaction "
                "notification; ABORT",
                company);
            break;
        }
    }
    // Frees only the array of pointers; the notifications themselves stay on the session's list.
    delete[] entries;
    if (cursor != nullptr) zdb_close(cursor);
    return result;
}

}  // extern "C"
