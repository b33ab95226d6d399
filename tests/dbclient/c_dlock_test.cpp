// The store of delayed-lock rows on one table attachment of a session: ids, blocks, the hash
// index by key 1, transaction ends and the commit-resistant row.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbclient/c_cursor.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_state.h"
#include "platform/al_mem.h"
#include "support/dd_fixture.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

// Zeroed because SetUp fills in just some of the fields; a link, count or header pointer that it
// leaves alone must read as null or 0.
template <typename T>
T *record() {
    auto *p = static_cast<T *>(al_alloc(sizeof(T), AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    std::memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

// A session with one server session holding one attachment of the customers table (key 1:
// "code") with one live company cursor; no driver is involved.
class DelayedLocks : public ::testing::Test {
  protected:
    void SetUp() override {
        dd_sample_dictionary();
        c_state_reset();
        table = ddtable("tccom001");
        ASSERT_NE(table, nullptr);
        code = ddcolumn("tccom001.code");
        ASSERT_NE(code, nullptr);
        session = new_session_record(7);
        ASSERT_NE(session, nullptr);
        ss = record<c_server_session>();
        ss->session = session;
        session->server_sessions = ss;
        ta = record<c_table_attachment>();
        ta->server_session = ss;
        ta->key = intern_table_company(1, table);
        ss->table_attachments = ta;
        cc = record<c_company_cursor>();
        cc->attachment = ta;
        // Without this marker the calls refuse the cursor with E_ZDB_BAD_CURSOR, as the last test
        // shows by setting it to 0.
        cc->valid = C_VALID_MARKER;
        cc->record = record<c_company_record>();
        // Record and cursor refer to each other; the last test hangs a scan state on this record.
        cc->record->first = cc;
        ta->company_cursors = cc;
    }
    void TearDown() override { c_state_reset(); }

    // A row whose key is `key` (in the first bytes of the code column) and whose last byte is
    // `mark`.
    std::vector<unsigned char> row(int key, unsigned char mark = 0) const {
        std::vector<unsigned char> r(static_cast<size_t>(table->real_length), ' ');
        char text[16];
        // Zero-padded to six digits, so 7 becomes "000007" and 500 becomes "000500"; different
        // numbers up to 999999 give different keys.
        std::snprintf(text, sizeof text, "%06d", key);
        // The length is capped so that a code column shorter than six bytes is not overrun.
        std::memcpy(r.data() + code->offset, text, std::min<size_t>(6, code->size));
        // This replaces the blank in the last byte even for the default mark 0, so two rows with
        // one key can still be told apart by their images.
        r.back() = mark;
        return r;
    }
    // Null until the first row has been stored, so tests call it after a successful put.
    Dlock_hdr *header() const { return ta->dlock_header; }

    dd_table *table = nullptr;
    dd_column *code = nullptr;
    c_session *session = nullptr;
    c_server_session *ss = nullptr;
    c_table_attachment *ta = nullptr;
    c_company_cursor *cc = nullptr;
};

TEST_F(DelayedLocks, TheSameKeyKeepsItsIdAndTakesTheLaterImage) {
    const int first = put_dlock_row(cc, row(1, 'a').data());
    const int other = put_dlock_row(cc, row(2).data());
    // Key 1 is already stored: the put returns its id 1 and replaces the image, so the count below
    // stays at 2 after three puts.
    const int again = put_dlock_row(cc, row(1, 'b').data());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(again, first);
    EXPECT_EQ(header()->count, 2);
    Dlock_slot *slot = dlock_row_by_id(first, ta);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->row[table->real_length - 1], 'b');
    EXPECT_EQ(find_dlock_row(cc, row(2).data()), other);
    // Ids start at 1, which leaves 0 free to mean that no row has this key.
    EXPECT_EQ(find_dlock_row(cc, row(3).data()), 0);
    // The slot left free by the duplicate is the next row's.
    EXPECT_EQ(put_dlock_row(cc, row(3).data()), 3);
}

TEST_F(DelayedLocks, BlocksBlockTableAndHashIndexGrowAsRowsArrive) {
    // A block holds ten rows, so rows 1 to 10 leave the second block pointer null and row 11
    // allocates it.
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(put_dlock_row(cc, row(i).data()), i);
    EXPECT_EQ(header()->blocks[1], nullptr);
    ASSERT_EQ(put_dlock_row(cc, row(11).data()), 11);
    EXPECT_NE(header()->blocks[1], nullptr);
    EXPECT_EQ(dlock_hash_buckets(header()), 13);
    for (int i = 12; i <= 13; ++i) ASSERT_EQ(put_dlock_row(cc, row(i).data()), i);
    EXPECT_EQ(dlock_hash_buckets(header()), 13);
    // Thirteen rows still fit the 13 buckets; the fourteenth exceeds them and the index is rebuilt
    // with 23, which must not lose the rows already linked.
    ASSERT_EQ(put_dlock_row(cc, row(14).data()), 14);
    EXPECT_EQ(dlock_hash_buckets(header()), 23);
    for (int i = 15; i <= 80; ++i) ASSERT_EQ(put_dlock_row(cc, row(i).data()), i);
    // Eight blocks of ten rows are exactly full at row 80; row 81 needs a ninth block, and the
    // block table doubles to 16.
    EXPECT_EQ(header()->block_count, 8);
    ASSERT_EQ(put_dlock_row(cc, row(81).data()), 81);
    EXPECT_EQ(header()->block_count, 16);
    // Every row is still found by its id and by its key after the growth.
    for (int i = 1; i <= 81; ++i) {
        Dlock_slot *slot = dlock_row_by_id(i, ta);
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(std::memcmp(slot->row, row(i).data(), static_cast<size_t>(table->real_length)),
                  0);
        EXPECT_EQ(find_dlock_row(cc, row(i).data()), i);
    }
    // One past the last stored id, and then 0, which is no id: both must give null instead of a
    // slot in the allocated but unused space.
    EXPECT_EQ(dlock_row_by_id(82, ta), nullptr);
    EXPECT_EQ(zdb_errno, E_ZDB_NO_DLOCK_ROW);
    EXPECT_EQ(dlock_row_by_id(0, ta), nullptr);
}

TEST_F(DelayedLocks, AnUpdatedRowIsFoundByItsNewKeyAndMarked) {
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(put_dlock_row(cc, row(i).data()), i);
    Dlock_slot *slot = dlock_row_by_id(5, ta);
    ASSERT_NE(slot, nullptr);
    // The key changes from 5 to 500 while the id stays 5, so the row has to move within the hash
    // index; the two lookups below check that it was linked under the new key and unlinked from
    // the old one.
    ASSERT_EQ(update_dlock_row(cc, slot, row(500).data()), 0);
    EXPECT_EQ(slot->flags & DLOCK_SLOT_UPDATED, DLOCK_SLOT_UPDATED);
    EXPECT_EQ(find_dlock_row(cc, row(500).data()), 5);
    EXPECT_EQ(find_dlock_row(cc, row(5).data()), 0);
    // Put-or-update replaces the image and clears the mark; id 0 stores a new row.
    EXPECT_EQ(put_or_update_dlock(5, cc, row(501).data()), 5);
    // The slot pointer fetched earlier is still used here, since replacing the image keeps the row
    // in its slot.
    EXPECT_EQ(slot->flags & DLOCK_SLOT_UPDATED, 0);
    EXPECT_EQ(put_or_update_dlock(0, cc, row(502).data()), 21);
    // Id 99 was not handed out (21 is the highest), so the update fails and does not fall back to
    // storing a new row.
    EXPECT_EQ(put_or_update_dlock(99, cc, row(503).data()), -1);
}

TEST_F(DelayedLocks, NumberingContinuesAcrossTransactionsAndOffsetsOnlyBetweenThem) {
    EXPECT_EQ(init_dlock_offset(cc, 1000), -1);  // no header yet
    ASSERT_EQ(put_dlock_row(cc, row(1).data()), 1);
    ASSERT_EQ(put_dlock_row(cc, row(2).data()), 2);
    EXPECT_EQ(init_dlock_offset(cc, 1000), -1);  // rows stored in this transaction
    end_session_dlocks(session, 2);
    EXPECT_EQ(session->dlock_group, 0);
    EXPECT_EQ(dlock_row_by_id(1, ta), nullptr);  // gone with the transaction
    // Key 1 had id 1 in the ended transaction, but ids 1 and 2 are used up, so the same key now
    // gets 3.
    EXPECT_EQ(put_dlock_row(cc, row(1).data()), 3);
    end_session_dlocks(session, 2);
    // Accepted now because the header exists and the current transaction has no rows; the offset
    // is itself the next id, hence 1000 and then 1001.
    EXPECT_EQ(init_dlock_offset(cc, 1000), 0);
    EXPECT_EQ(put_dlock_row(cc, row(7).data()), 1000);
    EXPECT_EQ(put_dlock_row(cc, row(8).data()), 1001);
}

TEST_F(DelayedLocks, CommitResistantRowSurvivesModeOneAndIsForgottenByModeZero) {
    ASSERT_EQ(put_dlock_row(cc, row(1).data()), 1);
    // The resistant row draws its id from the same sequence as ordinary rows, here 2 between 1 and
    // 3.
    ASSERT_EQ(put_commit_resistant_dlock_row(cc, row(2, 'k').data()), 2);
    ASSERT_EQ(put_dlock_row(cc, row(3).data()), 3);
    // Mode 1 drops rows 1 and 3 but keeps row 2 under its old id, with its image and its entry in
    // the key index.
    end_session_dlocks(session, 1);
    Dlock_slot *slot = dlock_row_by_id(2, ta);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->row[table->real_length - 1], 'k');
    EXPECT_EQ(find_dlock_row(cc, row(2).data()), 2);
    EXPECT_EQ(dlock_row_by_id(1, ta), nullptr);
    // Kept again by a second mode-1 end, forgotten by mode 0.
    end_session_dlocks(session, 1);
    EXPECT_NE(dlock_row_by_id(2, ta), nullptr);
    end_session_dlocks(session, 0);
    EXPECT_EQ(header()->commit_resistant_id, 0);
    EXPECT_EQ(dlock_row_by_id(2, ta), nullptr);
    // Once mode 0 has cleared the resistant id, a later mode 1 has nothing to keep and must not
    // bring the row back.
    end_session_dlocks(session, 1);
    EXPECT_EQ(dlock_row_by_id(2, ta), nullptr);
}

TEST_F(DelayedLocks, TransactionEndClearsPositionsAndBadCursorsAreRefused) {
    c_scan_state scan{};
    scan.dlock_id = 4;
    // Two lock bits plus an unrelated bit: the transaction end must clear the locks and leave the
    // 1.
    scan.row_state = C_ROW_LOCKED | C_TABLE_LOCKED | 1;
    cc->record->scan = &scan;
    end_session_dlocks(session, 0);
    EXPECT_EQ(scan.dlock_id, 0);
    EXPECT_EQ(scan.row_state, 1u);
    // The scan state is a local of this test, so it is detached before the record could outlive
    // it.
    cc->record->scan = nullptr;

    cc->valid = 0;
    EXPECT_EQ(put_dlock_row(cc, row(1).data()), -1);
    EXPECT_EQ(zdb_errno, E_ZDB_BAD_CURSOR);
    EXPECT_EQ(init_dlock_offset(cc, 5), -1);
    cc->valid = C_VALID_MARKER;
    // The cursor is valid again here, so the refusal comes from the missing row.
    EXPECT_EQ(put_dlock_row(cc, nullptr), -1);
}

}  // namespace
