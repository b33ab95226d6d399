#include "db/lib/sql/NetWork/SQLNetWorkRowSetRowExtractor.h"

#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "platform/al_log.h"

namespace {
const char *const kSource = "SQLNetWorkRowSetRowExtractor";
constexpr int kIllegalState = 215;
}  // namespace

SQLNetWorkRowSetRowExtractor::SQLNetWorkRowSetRowExtractor(int columnCount,
                                                           SQLValueStore **valueStores,
                                                           const SQLColumnDescriptor *descriptors)
    : columnCount_(columnCount),
      valueStores_(valueStores),
      descriptors_(new SQLColumnDescriptor[columnCount > 0 ? columnCount : 1]),
      block_(nullptr),
      rowsInBlock_(0),
      rowsDelivered_(0) {
    for (int j = 0; j < columnCount; ++j) {
        descriptors_[j] = descriptors[j];
        if (descriptors_[j].GetDepth() > 1) valueStores_[j]->SetArray(descriptors_[j].GetDepth());
    }
}

SQLNetWorkRowSetRowExtractor::~SQLNetWorkRowSetRowExtractor() {
    delete block_;
    delete[] descriptors_;
}

void SQLNetWorkRowSetRowExtractor::Refuse(const char *what) {
    Log_mesg(kSource, __LINE__, "SQL", 0, "Malformed ResultSet packet: %s", what);
    Clear();
    throw SQLException("QP999", kIllegalState, String());  // "Illegal state"
}

void SQLNetWorkRowSetRowExtractor::Clear() {
    delete block_;
    block_ = nullptr;
    rowsInBlock_ = 0;
    rowsDelivered_ = 0;
}

void SQLNetWorkRowSetRowExtractor::SetBlock(SQLTokenString *packet) {
    Clear();
    block_ = packet;
    block_->SetReadPosition(0);
    int count = 0;
    try {
        if (block_->ReadToken() != SQLNWTResultSet) Refuse("not a ResultSet");
        block_->ReadBs4();
        count = block_->ReadBs4();
    } catch (const SQLException &e) {
        if (std::strcmp(e.MessageText().Text(), "Malformed token string") != 0) throw;
        Refuse("the head does not read");
    }
    if (count < 0) Refuse("negative row count");
    rowsInBlock_ = count;
}

int SQLNetWorkRowSetRowExtractor::NextRow() {
    if (rowsDelivered_ >= rowsInBlock_) return 0;
    DecodeRow();
    ++rowsDelivered_;
    return 1;
}

int SQLNetWorkRowSetRowExtractor::Skip(int n) {
    const int left = RowsLeft();
    if (n < left) {
        for (int i = 0; i < n; ++i) NextRow();
        return n;
    }
    Clear();
    return left;
}

bool SQLNetWorkRowSetRowExtractor::ReadsWhole(SQLTokenString &packet) const {
    packet.SetReadPosition(0);
    bool whole = false;
    try {
        if (packet.ReadToken() == SQLNWTResultSet) {
            packet.ReadBs4();
            const int count = packet.ReadBs4();
            whole = count >= 0;
            for (int row = 0; row < count && whole; ++row) whole = ReadRow(packet, false);
            whole = whole && packet.AtEnd();
        }
    } catch (const SQLException &e) {
        if (std::strcmp(e.MessageText().Text(), "Malformed token string") != 0) throw;
        whole = false;
    }
    packet.SetReadPosition(0);
    return whole;
}

void SQLNetWorkRowSetRowExtractor::DecodeRow() {
    bool read = false;
    try {
        read = ReadRow(*block_, true);
    } catch (const SQLException &e) {
        if (std::strcmp(e.MessageText().Text(), "Malformed token string") != 0) throw;
        Refuse("a row does not read");
    }
    if (!read) Refuse("a row does not read");
}

bool SQLNetWorkRowSetRowExtractor::ReadRow(SQLTokenString &in, bool store) const {
    int codeLength = 0;
    const unsigned char *codes = in.ReadMemory(&codeLength);
    if (codeLength < (columnCount_ + 3) / 4) return false;
    for (int j = 0; j < columnCount_; ++j) {
        const int code = (codes[j / 4] >> (6 - 2 * (j % 4))) & 3;
        SQLValueStore &value = *valueStores_[j];
        const int type = descriptors_[j].GetType();
        if (descriptors_[j].GetDepth() > 1) {
            for (int e = 0; e < value.GetCount(); ++e) {
                if (code == 1 && store)
                    value.GetElement(e).SetNull();
                else if (code == 2 && !ReadValue(in, type, store ? &value.GetElement(e) : nullptr))
                    return false;
            }
        } else if (code == 1) {
            if (store) value.SetNull();
        } else if (code == 2 && !ReadValue(in, type, store ? &value : nullptr)) {
            return false;
        }
    }
    return true;
}

bool SQLNetWorkRowSetRowExtractor::ReadValue(SQLTokenString &in, int type, SQLValueStore *store) {
    int length = 0;
    switch (type) {
        case ZSQL_INTEGER: {
            const int32_t v = in.ReadBs4();
            if (store != nullptr) store->SetInteger(v);
            return true;
        }
        case ZSQL_STRING: {
            const unsigned char *bytes = in.ReadMemory(&length);
            if (store != nullptr) store->SetString(length, reinterpret_cast<const char *>(bytes));
            return true;
        }
        case ZSQL_REAL: {
            const double v = in.ReadDouble();
            if (store != nullptr) store->SetReal(v);
            return true;
        }
        case ZSQL_DATE: {
            const int32_t v = in.ReadBs4();
            if (store != nullptr) store->SetDate(v);
            return true;
        }
        case ZSQL_TIMESTAMP: {
            const int64_t v = in.ReadBs8();
            if (store != nullptr) store->SetTimestamp(v);
            return true;
        }
        case ZSQL_INTERVAL_DAYS: {
            const int32_t v = in.ReadBs4();
            if (store != nullptr) store->SetIntervalDays(v);
            return true;
        }
        case ZSQL_INTERVAL_SECONDS: {
            const int64_t v = in.ReadBs8();
            if (store != nullptr) store->SetIntervalSeconds(v);
            return true;
        }
        case ZSQL_RAW: {
            const unsigned char *bytes = in.ReadMemory(&length);
            if (store != nullptr) store->SetRaw(length, bytes);
            return true;
        }
        case ZSQL_ML_STRING: {
            int codeLength = 0;
            const unsigned char *language = in.ReadMemory(&codeLength);
            if (codeLength != 3) return false;
            const unsigned char *text = in.ReadMemory(&length);
            if (store != nullptr) {
                char code[4] = {static_cast<char>(language[0]), static_cast<char>(language[1]),
                                static_cast<char>(language[2]), '\0'};
                store->SetMLString(code, reinterpret_cast<const char *>(text), length);
            }
            return true;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type);
    }
}
