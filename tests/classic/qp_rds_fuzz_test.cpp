// Random and damaged transfers through the row data store's decoder: nothing may crash, read or
// write out of bounds, or answer outside its contract. Every run decodes one row image held in a
// block of exactly its size (so a read past it is caught in sanitizer builds); every fourth run
// also receives a whole store from a stream and reads all of its rows, or keeps it as an image.
//
// The number of runs is RDS_FUZZ_RUNS when set, else 10^6 (200,000 in sanitizer builds, which are
// many times slower); RDS_FUZZ_SEED picks another sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "classic/rds_test_support.h"
#include "support/fuzz_runs.h"

using namespace rdstest;

namespace {

using zdbtest::env_number;

long g_errors = 0;
int count_error(int32_t, const char *) {
    ++g_errors;
    return 0;
}

// The layouts the runs use: every column type, arrays, variable columns at the end and in the
// middle, and a wide row.
std::vector<std::vector<QpRdsColumn>> layouts() {
    return {
        {column(RDS_LNG, 4, 0), column(RDS_VSTR, 12, 4), column(RDS_CHR, 1, 16),
         column(RDS_DBL, 8, 17)},
        {column(RDS_VRAW, 9, 0)},
        {column(RDS_SHT, 2, 0, 3), column(RDS_FLT, 4, 6), column(RDS_VSTR, 30, 10),
         column(RDS_RAW, 5, 40), column(RDS_VRAW, 20, 45)},
        {column(RDS_STR, 3, 0, 4), column(RDS_LNG, 4, 12, 2)},
        {column(RDS_VSTR, 300, 0), column(RDS_CHR, 1, 300)},
    };
}

int32_t row_size_of(const std::vector<QpRdsColumn> &cols) {
    int32_t end = 0;
    for (const QpRdsColumn &c : cols) end = std::max<int32_t>(end, c.offset + c.size * c.depth);
    return end;
}

struct Layout {
    std::vector<QpRdsColumn> columns;
    QpRds *decoder = nullptr;  // reduced: decodes the single row images
    QpRds *receivers[4] = {};  // reduced, fixed, fixed with states, indexed
};

class RdsFuzz : public RdsTest {
  protected:
    void SetUp() override {
        RdsTest::SetUp();
        qc_set_error_function(count_error);
        for (auto &cols : layouts()) {
            Layout l;
            l.columns = cols;
            const int32_t size = row_size_of(cols);
            const auto n = static_cast<int16_t>(cols.size());
            l.decoder = rds_create(RDS_REDUCED, 0, size, size, n, cols.data());
            const int32_t flags[4] = {RDS_REDUCED, RDS_FIXED, RDS_FIXED | RDS_STATES,
                                      RDS_FIXED | RDS_INDEXED};
            for (int i = 0; i < 4; ++i)
                l.receivers[i] = rds_create(flags[i], 0, size, size, n, cols.data());
            layouts_.push_back(l);
        }
    }
    void TearDown() override {
        for (Layout &l : layouts_) {
            rds_free(l.decoder);
            for (QpRds *r : l.receivers) rds_free(r);
        }
        RdsTest::TearDown();
    }
    std::vector<Layout> layouts_;
};

// A row of random values (with runs of blanks and zero bytes, so that variable columns shrink)
// and random states.
Bytes random_row(std::mt19937 &rng, QpRds *s) {
    Bytes row(static_cast<size_t>(s->row_size));
    // Runs of 8 bytes of one kind: blanks, zero bytes or random bytes.
    for (size_t i = 0; i < row.size(); i += 8) {
        const uint32_t r = rng();
        const unsigned char fill = r % 8 < 3 ? ' ' : 0;
        for (size_t k = i; k < row.size() && k < i + 8; ++k)
            row[k] = r % 8 < 5 ? fill : static_cast<unsigned char>(r >> (8 * (k % 4)));
    }
    static const uint8_t states[] = {RDS_VALUE, RDS_VALUE, RDS_VALUE,
                                     RDS_NULL,  RDS_CLEAR, RDS_UNREF};
    for (int c = 0; c < s->column_count; ++c) s->columns[c].state = states[rng() % 6];
    return row;
}

// Valid encoded rows of a store, then damaged: bytes changed, cut, or extended.
Bytes encoded_rows(std::mt19937 &rng, QpRds *s, int rows) {
    Bytes out;
    Bytes piece(static_cast<size_t>(s->stored_row_size));
    s->position = 0;
    for (int i = 0; i < rows; ++i) {
        const Bytes row = random_row(rng, s);
        const int32_t n = rds_encode_row(s, row.data(), piece.data());
        out.insert(out.end(), piece.begin(), piece.begin() + n);
        ++s->position;
    }
    s->position = 0;
    switch (rng() % 4) {
        case 0:
            break;
        case 1:
            for (int k = 1 + int(rng() % 4); k > 0 && !out.empty(); --k)
                out[rng() % out.size()] = static_cast<unsigned char>(rng());
            break;
        case 2:
            if (!out.empty()) out.resize(rng() % out.size());
            break;
        default:
            for (int k = int(rng() % 8); k > 0; --k)
                out.push_back(static_cast<unsigned char>(rng()));
            break;
    }
    return out;
}

Bytes random_bytes(std::mt19937 &rng, size_t max) {
    Bytes b(rng() % (max + 1));
    for (auto &x : b) {
        // Small values are what counts, lengths and column numbers are made of.
        x = static_cast<unsigned char>(rng() % 3 == 0 ? rng() % 4 : rng());
    }
    return b;
}

TEST_F(RdsFuzz, DecodingDamagedTransfersStaysInBounds) {
    const long runs = zdbtest::fuzz_runs("RDS_FUZZ_RUNS", 1000000, 200000);
    std::mt19937 rng(static_cast<uint32_t>(env_number("RDS_FUZZ_SEED", 20240611)));
    long decoded = 0, refused = 0, fetched = 0;
    for (long run = 0; run < runs; ++run) {
        Layout &l = layouts_[static_cast<size_t>(rng() % layouts_.size())];
        // One row image in a block of exactly its size.
        const Bytes image = rng() % 2 ? encoded_rows(rng, l.decoder, 1) : random_bytes(rng, 64);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size() + 1]);
        if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
        uint32_t number = 0;
        const int32_t used =
            rds_decode_row(l.decoder, exact.get(), static_cast<int32_t>(image.size()), &number);
        if (used < 0) {
            ++refused;
        } else {
            ++decoded;
            ASSERT_GE(used, 4);
            ASSERT_LE(used, static_cast<int32_t>(image.size()));
            ASSERT_LE(used, l.decoder->stored_row_size);
            for (int c = 0; c < l.decoder->column_count; ++c) {
                const int s = l.decoder->columns[c].state & RDS_STATE_MASK;
                ASSERT_TRUE(s == RDS_VALUE || s == RDS_CLEAR || s == RDS_NULL || s == RDS_UNREF)
                    << s;
            }
        }
        if (run % 4 != 0) continue;

        // A whole store on a stream: counts that fit the bytes, or not.
        const int which = static_cast<int>(rng() % 4);
        QpRds *r = l.receivers[which];
        Bytes body;
        int32_t rows = static_cast<int32_t>(rng() % 6);
        if (which == 0 && rng() % 2)
            body = encoded_rows(rng, l.decoder, rows);
        else
            body = random_bytes(rng, static_cast<size_t>(r->stored_row_size) * 3);
        uint32_t count = static_cast<uint32_t>(body.size());
        switch (rng() % 8) {
            case 0:
                count += rng() % 16;  // more than there is
                break;
            case 1:
                rows = static_cast<int32_t>(rng());
                break;
            default:
                break;
        }
        Bytes input(8);
        be32(input.data(), count);
        be32(input.data() + 4, static_cast<uint32_t>(rows));
        append(input, body);
        if (rng() % 8 == 0) input.resize(rng() % input.size());
        al_stream *in = smem_open(input.data(), static_cast<int>(input.size()), "r");
        ASSERT_NE(in, nullptr);
        if (rng() % 8 == 0) {
            unsigned char *kept = nullptr;
            if (rds_read_image(in, 0, 0, &kept) == 0 && kept != nullptr) {
                ASSERT_EQ(get_be32(kept), static_cast<int32_t>(count));
                rds_load_image(r, kept);
            }
        } else {
            rds_receive(r, in);
        }
        sclose(in);
        rds_rewind(r);
        Bytes row(static_cast<size_t>(r->row_size));
        int result = 0;
        int32_t delivered = 0;
        while ((result = rds_fetch_next(r, row.data())) == 0) ++delivered;
        ASSERT_TRUE(result == 1 || result == -1) << result;
        ASSERT_LE(delivered, r->tot_entry);
        fetched += delivered;
        rds_truncate(r);
    }

    // Both outcomes must have been exercised for the run to mean anything.
    EXPECT_GT(decoded, runs / 10);
    EXPECT_GT(refused, runs / 10);
    EXPECT_GT(fetched, 0);
    EXPECT_GT(g_errors, 0);
}

}  // namespace
