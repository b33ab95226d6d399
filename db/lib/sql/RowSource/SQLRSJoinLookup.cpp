// The runtime of a join that looks its partners up by hash (SQLRSJoin.h): the build input is
// prepared beside the inner input, read block by block (each twice as large as the one before)
// per outer row, before the row's partners are found, until it ends, kept in memory with an index
// of its key columns' hash, and then searched per outer row.
#include "db/lib/sql/RowSource/SQLRSJoinLookup.h"

#include <algorithm>

#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// The hash of the values of `keys` (in order) into *hash; false when one of them is NULL (such a
// row meets no partner: its equality is UNKNOWN).
bool KeyHash(const std::vector<SQLValueStore *> &keys, uint64_t *hash) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (SQLValueStore *v : keys) {
        int hashable = 0;
        const uint64_t one = SQLValueStore::HashForEquality(*v, &hashable);
        if (!hashable) return false;
        h ^= one + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    *hash = h;
    return true;
}

}  // namespace

void SQLRSJoin::PrepareLookup(SQLRSPrepareContext *context) {
    build_->Prepare(context);
    build_->SetBufferSize(kWholeReadBlockRows);
    SQLRowSource *inner = joinType_ == 2 ? left_ : right_;
    SQLRowSource *outer = joinType_ == 2 ? right_ : left_;
    const int count = inner->GetNumCols();
    if (build_->GetNumCols() != count) return;
    for (int c = 0; c < count; ++c) {
        const SQLColumnDescriptor *a = build_->GetColumnDescriptor(c);
        const SQLColumnDescriptor *b = inner->GetColumnDescriptor(c);
        if (a->GetType() != b->GetType() || a->GetDepth() != b->GetDepth()) return;
    }
    const std::vector<std::pair<int, int>> keys = HashKeys();
    if (keys.empty()) return;
    auto state = std::make_unique<HashState>();
    const int innerBase = InnerBase();
    const int outerBase = joinType_ == 2 ? left_->GetNumCols() : 0;
    for (int c = 0; c < count; ++c) state->buildStores.push_back(build_->GetValueStoreAddr(c));
    for (const auto &key : keys) {
        state->outerKeys.push_back(outer->GetValueStoreAddr(key.first - outerBase));
        state->buildKeys.push_back(state->buildStores[static_cast<size_t>(key.second - innerBase)]);
    }
    state->requestRows = kWholeReadBlockRows;
    hash_ = std::move(state);
}

void SQLRSJoin::AskBuildRows(int64_t rows) {
    HashState &h = *hash_;
    const int ask = static_cast<int>(std::min<int64_t>(rows, kBuildRequestRowsMax));
    if (ask == h.requestRows) return;
    build_->SetBufferSize(ask);
    h.requestRows = ask;
}

bool SQLRSJoin::LookUpPartners() {
    if (hash_ == nullptr) return false;
    HashState &h = *hash_;
    if (h.state == HashState::kNotRead) {
        SQLRowSource *outer = joinType_ == 2 ? right_ : left_;
        h.block =
            std::max<int64_t>(kWholeReadBlockRows, (1 + outer->RowsHeld()) * kBuildRowsPerOuterRow);
        AskBuildRows(h.block);
        build_->Exec();
        h.state = HashState::kReading;
    }
    if (h.state == HashState::kReading) ReadBuildBlock();
    return h.state == HashState::kIndexed;
}

void SQLRSJoin::ReadBuildBlock() {
    HashState &h = *hash_;
    const int64_t budget = SQLRSRowMemory::Budget();
    const int count = static_cast<int>(h.buildStores.size());
    bool fits = true, more = true;
    try {
        for (int64_t read = 0; fits && read < h.block; ++read) {
            more = build_->Fetch() != 0;
            if (!more) break;
            uint64_t hash = 0;
            if (!KeyHash(h.buildKeys, &hash)) continue;
            SQLValueStore *row = h.memory.Keep(h.buildStores.data(), count, nullptr, 0);
            if (row == nullptr || h.index.Count() >= 0xfffffffeu) {
                fits = false;
                break;
            }
            h.index.Add(hash, row);
            fits = h.memory.Used() + static_cast<int64_t>(h.index.Bytes()) <= budget;
        }
    } catch (...) {
        ForgetPartners();
        throw;
    }
    if (!fits) {
        // Over the budget: the nested loop goes on for this execution.
        ForgetPartners();
        h.state = HashState::kGivenUp;
        return;
    }
    if (more) {
        // The next outer row reads twice as many: few outer rows read little of a large input,
        // and the nested loop's lookups while it is read stay few (each may read the inner input
        // whole where no index serves it).
        h.block *= 2;
        AskBuildRows(h.block);
        return;
    }
    build_->Break();
    h.index.Finish();
    h.state = HashState::kIndexed;
}

void SQLRSJoin::StartLookup() {
    HashState &h = *hash_;
    h.more = KeyHash(h.outerKeys, &h.hash) && h.index.First(h.hash, &h.cursor, &h.row);
}

bool SQLRSJoin::NextPartner() {
    if (hash_ == nullptr || !hash_->more) return false;
    HashState &h = *hash_;
    const SQLValueStore *row = h.row;
    for (size_t c = 0; c < ownStores_.size(); ++c) ownStores_[c]->Copy(row[c]);
    h.more = h.index.Next(h.hash, &h.cursor, &h.row);
    return true;
}

void SQLRSJoin::ForgetPartners() {
    if (hash_ == nullptr) return;
    HashState &h = *hash_;
    if (h.state == HashState::kReading) {
        h.state = HashState::kNotRead;
        build_->Break();
    }
    h.memory.Clear();
    h.index.Clear();
    h.state = HashState::kNotRead;
    h.more = false;
}
