// A row data store on driver streams: the transfer form, receiving with every count checked,
// store images, and the pending transfer to a driver inside the process.
#include "rowstore/qp_rds.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classic/rds_test_support.h"
#include "dbclient/ipc_conn.h"

using namespace rdstest;

namespace {

// Everything rds_send writes onto a memory stream.
Bytes sent(QpRds *s, const std::vector<int32_t> &marker_after = {}) {
    al_stream *out = smem_open_growable(0, "w", 0);
    EXPECT_EQ(rds_send(out, s), 0);
    for (int32_t m : marker_after) sput_long(m, out);
    EXPECT_EQ(sflush(out), 0);
    void *start = nullptr;
    int length = 0;
    smem_buffer(out, &start, &length);
    Bytes bytes(static_cast<unsigned char *>(start), static_cast<unsigned char *>(start) + length);
    sclose(out);
    return bytes;
}

// A stream that reads `bytes` (which must outlive it).
al_stream *reading(Bytes &bytes) {
    return smem_open(bytes.data(), static_cast<int>(bytes.size()), "r");
}

Bytes header(uint32_t count, uint32_t rows) {
    Bytes h(8);
    be32(h.data(), count);
    be32(h.data() + 4, rows);
    return h;
}

QpRds *raw_store(int32_t flags, uint16_t size) {
    const QpRdsColumn c = column(RDS_RAW, size, 0);
    return rds_create(flags, 0, size, size, 1, &c);
}

std::vector<Bytes> people(int n) {
    std::vector<Bytes> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(person(i / 3, std::string(static_cast<size_t>(i % 11), 'a' + i % 26),
                              static_cast<uint8_t>(i % 4), i / 7 * 1.25));
    return rows;
}

TEST_F(RdsTest, AnEmptyStoreSendsOneZero) {
    QpRds *s = person_store(RDS_REDUCED);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sent(s), (Bytes{0, 0, 0, 0}));

    QpRds *full = person_store(RDS_REDUCED);
    ASSERT_EQ(rds_add_row(full, person(1, "x", 1, 1).data()), 0);
    Bytes zero = {0, 0, 0, 0};
    al_stream *in = reading(zero);
    EXPECT_EQ(rds_receive(full, in), 0);
    EXPECT_EQ(full->tot_entry, 0);
    EXPECT_EQ(full->tot, 0u);
    sclose(in);
    rds_free(s);
    rds_free(full);
}

TEST_F(RdsTest, BytesTravelInPiecesOfAtMost3096) {
    QpRds *s = raw_store(RDS_FIXED, 1000);
    ASSERT_NE(s, nullptr);
    Bytes data;
    for (int i = 0; i < 5; ++i) {
        const Bytes row(1000, static_cast<unsigned char>('A' + i));
        ASSERT_EQ(rds_add_row(s, row.data()), 0);
        append(data, row);
    }
    qp_trace_flags = QP_TRACE_DBV;
    testing::internal::CaptureStderr();
    const Bytes bytes = sent(s);
    const std::string trace = testing::internal::GetCapturedStderr();
    Bytes want = header(5000, 5);
    append(want, data);
    EXPECT_EQ(bytes, want);
    const std::string first(reinterpret_cast<const char *>(data.data()), 3096);
    const std::string second(reinterpret_cast<const char *>(data.data()) + 3096, 1904);
    EXPECT_EQ(trace, "(bu4)5000 (bu4)5 (m3096)" + first + " (m1904)" + second + " ");

    Bytes copy = bytes;
    al_stream *in = reading(copy);
    QpRds *r = raw_store(RDS_FIXED, 1000);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rds_receive(r, in), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(Bu4)5000 (Bu4)5 (M3096)" + first + " (M1904)" + second + " ");
    EXPECT_EQ(bytes_of(r), data);
    sclose(in);
    rds_free(s);
    rds_free(r);
}

TEST_F(RdsTest, ReducedStoresTravelOverASocketWithTheirStates) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    al_stream *out = sopen_fd("writer", fds[0]);
    al_stream *in = sopen_fd("reader", fds[1]);
    ASSERT_TRUE(out && in);

    QpRds *s = person_store(RDS_REDUCED);
    const std::vector<Bytes> rows = people(300);
    for (size_t i = 0; i < rows.size(); ++i) {
        s->columns[1].state = i % 5 == 0 ? RDS_NULL : RDS_VALUE;
        ASSERT_EQ(rds_add_row(s, rows[i].data()), 0);
    }
    ASSERT_LT(s->tot, 60000u);  // fits the socket's buffer: no reader thread needed
    ASSERT_EQ(rds_send(out, s), 0);
    ASSERT_EQ(sflush(out), 0);

    QpRds *r = person_store(RDS_REDUCED);
    ASSERT_EQ(rds_receive(r, in), 0);
    EXPECT_EQ(r->tot_entry, 300);
    rds_rewind(r);
    Bytes row(kRowSize);
    Bytes last_name(rows[0].begin() + 4, rows[0].begin() + 16);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rds_fetch_next(r, row.data()), 0);
        const bool null = i % 5 == 0;
        EXPECT_EQ(r->columns[1].state, null ? RDS_NULL : RDS_VALUE) << i;
        Bytes want = rows[i];
        if (null)
            std::copy(last_name.begin(), last_name.end(), want.begin() + 4);
        else
            last_name.assign(rows[i].begin() + 4, rows[i].begin() + 16);
        if (i == 0) continue;  // a first row in state null still carries its bytes
        EXPECT_EQ(row, want) << i;
    }
    EXPECT_EQ(rds_fetch_next(r, row.data()), 1);
    sclose(out);
    sclose(in);
    rds_free(s);
    rds_free(r);
}

TEST_F(RdsTest, LargeStoresSpillOnBothSides) {
    QpRds *s = person_store(RDS_REDUCED);
    const std::vector<Bytes> rows = people(15000);
    for (const Bytes &r : rows) ASSERT_EQ(rds_add_row(s, r.data()), 0);
    ASSERT_NE(s->overflow, nullptr);
    Bytes bytes = sent(s);
    ASSERT_EQ(bytes.size(), s->tot + 8);
    al_stream *in = reading(bytes);
    QpRds *r = person_store(RDS_REDUCED);
    ASSERT_EQ(rds_receive(r, in), 0);
    EXPECT_NE(r->overflow, nullptr);
    EXPECT_EQ(all_rows(r), rows);
    sclose(in);
    rds_free(s);
    rds_free(r);
}

TEST_F(RdsTest, AReceivedIndexedStoreKeepsTheArrivalOrder) {
    const std::vector<QpRdsColumn> cols = {column(RDS_LNG, 4, 0)};
    QpRds *s = rds_create(RDS_FIXED, 0, 4, 4, 1, cols.data());
    Bytes v(4);
    for (int x : {30, 10, 20}) {
        be32(v.data(), static_cast<uint32_t>(x));
        ASSERT_EQ(rds_add_row(s, v.data()), 0);
    }
    Bytes bytes = sent(s);
    al_stream *in = reading(bytes);
    QpRds *r = rds_create(RDS_FIXED | RDS_INDEXED, 0, 4, 4, 1, cols.data());
    const int16_t key[] = {1, 0};
    ASSERT_EQ(rds_set_key_list(r, key), 0);
    ASSERT_EQ(rds_receive(r, in), 0);
    std::vector<int32_t> order;
    for (const Bytes &row : all_rows(r)) order.push_back(get_be32(row.data()));
    EXPECT_EQ(order, (std::vector<int32_t>{30, 10, 20}));
    // New rows take slots of their own.
    be32(v.data(), 5);
    ASSERT_EQ(rds_insert_front(r, v.data()), 0);
    order.clear();
    for (const Bytes &row : all_rows(r)) order.push_back(get_be32(row.data()));
    EXPECT_EQ(order, (std::vector<int32_t>{5, 30, 10, 20}));
    sclose(in);
    rds_free(s);
    rds_free(r);
}

TEST_F(RdsTest, DamagedTransfersAreErrorsThatLeaveTheStoreEmpty) {
    struct Case {
        const char *what;
        Bytes input;
        bool fixed;
        const char *report;
    };
    Bytes short_data = header(100, 1);
    append(short_data, Bytes(20, 1));
    Bytes rows_beyond = header(10, 5);  // five rows of 4 bytes need 20
    append(rows_beyond, Bytes(10, 1));
    Bytes negative_rows = header(4, 0xFFFFFFFFu);
    append(negative_rows, Bytes(4, 1));
    Bytes too_few = header(3, 1);  // a reduced row takes at least 7 bytes
    append(too_few, Bytes(3, 1));
    const Case cases[] = {
        {"no count", Bytes{0, 0}, true, "sread error"},
        {"no row count", Bytes{0, 0, 0, 8}, false, "sread error"},
        {"bytes missing", short_data, false, "sread error"},
        {"rows beyond the bytes", rows_beyond, true, "Damaged RDS"},
        {"negative row count", negative_rows, true, "Damaged RDS"},
        {"reduced rows in too few bytes", too_few, false, "Damaged RDS"},
    };
    for (const Case &c : cases) {
        reported().clear();
        const QpRdsColumn lng = column(RDS_LNG, 4, 0);
        QpRds *r = rds_create(c.fixed ? RDS_FIXED : RDS_REDUCED, 0, 4, 4, 1, &lng);
        ASSERT_EQ(rds_add_row(r, Bytes{0, 0, 0, 9}.data()), 0);
        Bytes input = c.input;
        al_stream *in = reading(input);
        EXPECT_EQ(rds_receive(r, in), -1) << c.what;
        EXPECT_EQ(r->tot_entry, 0) << c.what;
        EXPECT_EQ(r->tot, 0u) << c.what;
        EXPECT_TRUE(was_reported(c.report)) << c.what << testing::PrintToString(reported());
        sclose(in);
        rds_free(r);
    }
}

// Every row of a received store is read before any is delivered: bytes that are not the rows
// they announce are refused whole (where the rows before a damaged one were delivered, and a row
// number 0, a first row that kept the columns of the store's earlier rows or bytes after the rows
// passed unseen).
TEST_F(RdsTest, DamagedEncodedRowsAreRefusedOnReceipt) {
    // A store of lng, vstr(10): each case is the encoded bytes of rows 1 and 2 (row count 2).
    struct Case {
        const char *what;
        Bytes rows;
    };
    const Bytes first = {0, 0, 0, 1, 0, 1, 0x01, 0, 0, 0, 7, 0, 2, 0x11, 0, 1, 'x'};
    auto then = [&](Bytes more) {
        Bytes b = first;
        append(b, more);
        return b;
    };
    const Bytes second = {0, 0, 0, 2, 0, 1, 0x12};
    const Case cases[] = {
        {"column 0", then({0, 0, 0, 2, 0, 0, 0x11})},
        {"column beyond the store", then({0, 0, 0, 2, 0, 3, 0x11})},
        {"columns out of order", then({0, 0, 0, 2, 0, 2, 0x02, 0, 1, 0x12})},
        {"a column twice", then({0, 0, 0, 2, 0, 1, 0x02, 0, 1, 0x12})},
        {"text longer than its column", then({0, 0, 0, 2, 0, 2, 0x11, 0, 11})},
        {"text beyond the bytes", then({0, 0, 0, 2, 0, 2, 0x11, 0, 5, 'a', 'b'})},
        {"value beyond the bytes", then({0, 0, 0, 2, 0, 1, 0x11, 0, 0})},
        {"no last entry", then({0, 0, 0, 2, 0, 1, 0x01, 0, 0, 0, 8})},
        {"two states at once", then({0, 0, 0, 2, 0, 1, 0x16})},
        {"row number cut", then({0, 0})},
        {"entry cut", then({0, 0, 0, 2, 0})},
        {"rows missing", first},
        {"nothing at all", Bytes{0, 0, 0, 1, 0}},
        {"a row number out of turn", then({0, 0, 0, 3, 0, 1, 0x12})},
        {"the end of the rows among them", then({0, 0, 0, 0})},
        {"a first row without every column", [&] {
             Bytes b = {0, 0, 0, 1, 0, 1, 0x11, 0, 0, 0, 7};
             append(b, second);
             return b;
         }()},
        {"bytes after the rows", [&] {
             Bytes b = then(second);
             append(b, Bytes{0, 0, 0, 0, 9});
             return b;
         }()},
    };
    const std::vector<QpRdsColumn> cols = {column(RDS_LNG, 4, 0), column(RDS_VSTR, 10, 4)};
    for (const Case &c : cases) {
        reported().clear();
        Bytes input = header(static_cast<uint32_t>(c.rows.size()), 2);
        append(input, c.rows);
        al_stream *in = reading(input);
        QpRds *r = rds_create(RDS_REDUCED, 0, 14, 14, 2, cols.data());
        EXPECT_EQ(rds_receive(r, in), -1) << c.what;
        EXPECT_EQ(r->tot_entry, 0) << c.what;
        EXPECT_EQ(r->tot, 0u) << c.what;
        EXPECT_TRUE(was_reported("Damaged RDS")) << c.what << testing::PrintToString(reported());
        sclose(in);
        rds_free(r);
    }
    // The rows, ended by a row number 0, read whole.
    Bytes input = header(static_cast<uint32_t>(first.size() + second.size() + 4), 2);
    append(input, then(second));
    append(input, Bytes{0, 0, 0, 0});
    al_stream *in = reading(input);
    QpRds *r = rds_create(RDS_REDUCED, 0, 14, 14, 2, cols.data());
    ASSERT_EQ(rds_receive(r, in), 0);
    rds_rewind(r);
    Bytes row(14);
    ASSERT_EQ(rds_fetch_next(r, row.data()), 0);
    EXPECT_EQ(row, (Bytes{0, 0, 0, 7, 'x', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    ASSERT_EQ(rds_fetch_next(r, row.data()), 0);
    EXPECT_EQ(r->columns[0].state & RDS_STATE_MASK, RDS_CLEAR);
    EXPECT_EQ(rds_fetch_next(r, row.data()), 1);
    sclose(in);
    rds_free(r);
}

TEST_F(RdsTest, AStoreThatCannotBeWrittenStillConsumesItsBytes) {
    QpRds *s = raw_store(RDS_FIXED, 1024);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rds_add_row(s, Bytes(1024, 7).data()), 0);
    Bytes bytes = sent(s, {0x12345678});
    al_stream *in = reading(bytes);
    QpRds *r = raw_store(RDS_FIXED, 1024);
    set_khu_tmp("/nonexistent-zdb-tmp");
    EXPECT_EQ(rds_receive(r, in), -1);
    set_khu_tmp(tmp_dir().c_str());
    EXPECT_EQ(r->tot_entry, 0);
    EXPECT_EQ(sget_long(in), 0x12345678);
    sclose(in);
    rds_free(s);
    rds_free(r);
}

TEST_F(RdsTest, ImagesKeepAStoreForLater) {
    QpRds *s = person_store(RDS_REDUCED);
    const std::vector<Bytes> rows = people(50);
    for (const Bytes &r : rows) ASSERT_EQ(rds_add_row(s, r.data()), 0);
    QpRds *empty = person_store(RDS_REDUCED);
    Bytes bytes = sent(s, {});
    append(bytes, sent(empty));
    append(bytes, sent(s, {0x0A0B0C0D}));
    al_stream *in = reading(bytes);

    unsigned char *image = nullptr;
    ASSERT_EQ(rds_read_image(in, 0, 0, &image), 0);
    ASSERT_NE(image, nullptr);
    Bytes want = header(s->tot, 50);
    append(want, bytes_of(s));
    EXPECT_EQ(Bytes(image, image + want.size()), want);
    unsigned char *none = reinterpret_cast<unsigned char *>(1);
    ASSERT_EQ(rds_read_image(in, 0, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(rds_read_image(in, 0, 1, &none), 0);  // skipped
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(sget_long(in), 0x0A0B0C0D);

    QpRds *r = person_store(RDS_REDUCED);
    ASSERT_EQ(rds_load_image(r, image), 0);
    EXPECT_EQ(all_rows(r), rows);
    ASSERT_EQ(rds_load_image(r, nullptr), 0);
    EXPECT_EQ(r->tot_entry, 0);
    sclose(in);

    Bytes cut = header(0x7FFFFF00u, 1);
    append(cut, Bytes(100, 1));
    al_stream *damaged = reading(cut);
    EXPECT_EQ(rds_read_image(damaged, 0, 0, &image), -1);
    EXPECT_EQ(image, nullptr);
    sclose(damaged);
    rds_free(s);
    rds_free(empty);
    rds_free(r);
}

TEST_F(RdsTest, AnInProcessDriverPullsTheBytesLater) {
    QpRds *s = person_store(RDS_REDUCED);
    for (const Bytes &r : people(400)) ASSERT_EQ(rds_add_row(s, r.data()), 0);
    const Bytes space = bytes_of(s);
    al_stream *out = smem_open_growable(0, "w", 0);
    out->flags |= IPC_STREAM_INPROC;
    ASSERT_EQ(rds_send(out, s), 0);
    void *start = nullptr;
    int length = 0;
    smem_buffer(out, &start, &length);
    EXPECT_EQ(
        Bytes(static_cast<unsigned char *>(start), static_cast<unsigned char *>(start) + length),
        header(s->tot, 400));  // flushed, nothing more
    ASSERT_EQ(rds_pending()->remaining, int64_t{s->tot});

    // A second store sent meanwhile goes onto the stream itself.
    QpRds *other = raw_store(RDS_FIXED, 4);
    ASSERT_EQ(rds_add_row(other, Bytes{1, 2, 3, 4}.data()), 0);
    ASSERT_EQ(rds_send(out, other), 0);
    sflush(out);
    smem_buffer(out, &start, &length);
    EXPECT_EQ(length, 8 + 8 + 4);

    Bytes pulled;
    unsigned char piece[1000];
    int32_t n;
    while ((n = rds_pending_read(piece, sizeof piece)) > 0)
        pulled.insert(pulled.end(), piece, piece + n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pulled, space);
    EXPECT_EQ(rds_pending()->remaining, 0);

    // A store freed while its bytes are pending takes the transfer with it.
    ASSERT_EQ(rds_send(out, s), 0);
    EXPECT_GT(rds_pending()->remaining, 0);
    testing::internal::CaptureStderr();
    rds_free(s);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rds_pending()->remaining, 0);
    EXPECT_EQ(rds_pending_read(piece, sizeof piece), 0);
    sclose(out);
    rds_free(other);
}

}  // namespace
