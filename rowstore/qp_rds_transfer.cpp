// The row data store on driver streams: sending and receiving a store's byte space, store
// images kept in memory, and the pending transfer to a driver inside this process.
#include <cerrno>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "rowstore/qp_rds_internal.h"
#include "rowstore/rds_hooks.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"

using namespace qprds;

// The row store knows an in-process connection by the client's stream flag.
static_assert(RDS_STREAM_INPROC == IPC_STREAM_INPROC);

namespace {

bool tracing() {
    return (qp_trace_flags & QP_TRACE_DBV) != 0;
}

int32_t store_reader(void *handle, int64_t offset, void *buffer, int32_t count) {
    if (offset < 0 || offset > UINT32_MAX) return -1;
    return rds_read_bytes(static_cast<QpRds *>(handle), static_cast<uint32_t>(offset), buffer,
                          count);
}

// A 32-bit integer of the stream; false at the end of the input or on a read error.
bool get_count(al_stream *stream, int32_t *value) {
    *value = sget_long(stream);
    if (*value == -1 && (seof(stream) || serror(stream))) {
        rds_report("sread error %d", errno);
        return false;
    }
    if (tracing()) qp_trace(0, "(Bu4)%d ", *value);
    return true;
}

bool put_count(al_stream *stream, int32_t value) {
    if (tracing()) qp_trace(0, "(bu4)%d ", value);
    if (sput_long(value, stream) != 0) {
        rds_report("swrite error %d", errno);
        return false;
    }
    return true;
}

// Reads and drops `count` bytes; false on a short read.
bool drop_bytes(al_stream *stream, uint64_t count) {
    unsigned char piece[RDS_PIECE];
    while (count > 0) {
        const long n = count < RDS_PIECE ? static_cast<long>(count) : RDS_PIECE;
        if (sread(stream, n, piece) != n) {
            rds_report("sread error %d", errno);
            return false;
        }
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

void make_empty(QpRds *s) {
    s->tot = 0;
    s->tot_entry = 0;
    s->next_slot = 0;
    s->current_slot = -1;
}

// Takes `rows` rows over the bytes just written: checks that fixed slots fit the bytes and that a
// reduced store's bytes hold exactly those rows, each of them readable (rds_check_rows), and gives
// an indexed store its rows in arrival order. Empties the store when they do not fit.
int take_rows(QpRds *s, int64_t rows) {
    if (rows < 0 || rows > INT32_MAX ||
        (!is_reduced(s) && uint64_t(rows) * uint64_t(s->stored_row_size) > s->tot)) {
        report_damaged(s, s->tot, "row count beyond the bytes");
        make_empty(s);
        return -1;
    }
    if (is_reduced(s) && rds_check_rows(s, static_cast<int32_t>(rows)) != 0) {
        make_empty(s);
        return -1;
    }
    if (is_indexed(s) && rows > s->tot_idx) {
        const int64_t capacity = (rows + RDS_INDEX_STEP - 1) / RDS_INDEX_STEP * RDS_INDEX_STEP;
        int32_t *index = nullptr;
        if (capacity * 4 <= INT32_MAX)
            index = static_cast<int32_t *>(al_alloc(static_cast<int32_t>(capacity * 4),
                                                    AL_BY_ID | AL_FREEABLE, s->group, nullptr));
        if (index == nullptr) {
            make_empty(s);
            return -1;
        }
        if (!(s->flags & RDS_OWN_GROUP)) al_free(s->index);
        s->index = index;
        s->tot_idx = static_cast<int32_t>(capacity);
    }
    if (is_indexed(s))
        for (int32_t i = 0; i < rows; ++i) s->index[i] = i;
    s->tot_entry = static_cast<int32_t>(rows);
    s->next_slot = static_cast<int32_t>(rows);
    return 0;
}

}  // namespace

// Called when a store's rows are freed: a transfer still pending from it can no longer be read.
void qprds::rds_cancel_pending(const QpRds *s) {
    rds_pending_transfer *pending = rds_pending();
    if (pending->remaining > 0 && pending->handle == s) {
        qp_illegal(kSource, __LINE__);
        *pending = {nullptr, nullptr, 0, 0};
    }
}

int rds_send(al_stream *stream, QpRds *s) {
    if (stream == nullptr || s == nullptr) return -1;
    const uint32_t tot = s->tot;
    if (!put_count(stream, static_cast<int32_t>(tot))) return -1;
    if (tot == 0) return 0;
    if (!put_count(stream, s->tot_entry)) return -1;
    if ((stream->flags & RDS_STREAM_INPROC) && rds_pending()->remaining == 0) {
        if (sflush(stream) != 0) {
            rds_report("sflush error %d", errno);
            return -1;
        }
        *rds_pending() = {store_reader, s, 0, int64_t{tot}};
        return 0;
    }
    unsigned char piece[RDS_PIECE];
    for (uint32_t at = 0; at < tot;) {
        const int32_t n = tot - at < RDS_PIECE ? static_cast<int32_t>(tot - at) : RDS_PIECE;
        if (rds_read_bytes(s, at, piece, n) != n) return -1;
        if (tracing()) qp_trace(0, "(m%d)%.*s ", n, n, reinterpret_cast<const char *>(piece));
        if (swrite(stream, piece, n) != n) {
            rds_report("swrite error %d", errno);
            return -1;
        }
        at += static_cast<uint32_t>(n);
    }
    return 0;
}

int rds_receive(QpRds *s, al_stream *stream) {
    if (stream == nullptr || s == nullptr) return -1;
    int32_t value = 0;
    if (!get_count(stream, &value)) {
        make_empty(s);
        return -1;
    }
    const uint32_t count = static_cast<uint32_t>(value);
    make_empty(s);
    if (count == 0) return 0;
    int32_t rows = 0;
    if (!get_count(stream, &rows)) return -1;
    unsigned char piece[RDS_PIECE];
    for (uint32_t at = 0; at < count;) {
        const int32_t n = count - at < RDS_PIECE ? static_cast<int32_t>(count - at) : RDS_PIECE;
        if (sread(stream, n, piece) != n) {
            rds_report("sread error %d", errno);
            make_empty(s);
            return -1;
        }
        if (tracing()) qp_trace(0, "(M%d)%.*s ", n, n, reinterpret_cast<const char *>(piece));
        if (rds_write_bytes(s, at, piece, n) != 0) {
            // Keep the stream in step with the sender before failing.
            drop_bytes(stream, count - at - static_cast<uint32_t>(n));
            make_empty(s);
            return -1;
        }
        at += static_cast<uint32_t>(n);
    }
    return take_rows(s, rows);
}

int rds_read_image(al_stream *stream, int32_t group, int skip, unsigned char **image) {
    *image = nullptr;
    int32_t value = 0;
    if (!get_count(stream, &value)) return -1;
    const uint32_t count = static_cast<uint32_t>(value);
    if (count == 0) return 0;
    if (skip) return drop_bytes(stream, uint64_t{count} + 4) ? 0 : -1;
    int32_t rows = 0;
    if (!get_count(stream, &rows)) return -1;
    if (uint64_t{count} + 8 > INT32_MAX) {
        drop_bytes(stream, count);
        rds_report("Damaged RDS: image of %lu bytes\n", static_cast<unsigned long>(count));
        return -1;
    }
    // The bytes are gathered as they arrive, so that a damaged count costs no more memory than
    // the bytes that are really there.
    std::vector<unsigned char> bytes;
    unsigned char piece[RDS_PIECE];
    for (uint32_t at = 0; at < count;) {
        const int32_t n = count - at < RDS_PIECE ? static_cast<int32_t>(count - at) : RDS_PIECE;
        if (sread(stream, n, piece) != n) {
            rds_report("sread error %d", errno);
            return -1;
        }
        bytes.insert(bytes.end(), piece, piece + n);
        at += static_cast<uint32_t>(n);
    }
    auto *block = static_cast<unsigned char *>(al_alloc(
        static_cast<int32_t>(count + 8), group != 0 ? AL_BY_ID : AL_DEFAULT, group, nullptr));
    if (block == nullptr) return -1;
    put32(block, count);
    put32(block + 4, static_cast<uint32_t>(rows));
    std::memcpy(block + 8, bytes.data(), count);
    *image = block;
    return 0;
}

int rds_load_image(QpRds *s, const unsigned char *image) {
    if (s == nullptr) return -1;
    make_empty(s);
    if (image == nullptr) return 0;
    const uint32_t count = get32(image);
    const int64_t rows = static_cast<int32_t>(get32(image + 4));
    if (count == 0) return 0;
    for (uint32_t at = 0; at < count;) {
        const int32_t n = count - at < RDS_PIECE ? static_cast<int32_t>(count - at) : RDS_PIECE;
        if (rds_write_bytes(s, at, image + 8 + at, n) != 0) {
            make_empty(s);
            return -1;
        }
        at += static_cast<uint32_t>(n);
    }
    return take_rows(s, rows);
}
