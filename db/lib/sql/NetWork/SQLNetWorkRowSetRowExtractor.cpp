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
            for (int row = 0; row < count && whole; ++row) {
                int codeLength = 0;
                const unsigned char *codes = packet.ReadMemory(&codeLength);
                whole = codeLength >= (columnCount_ + 3) / 4;
                for (int j = 0; j < columnCount_ && whole; ++j) {
                    if (((codes[j / 4] >> (6 - 2 * (j % 4))) & 3) != 2) continue;
                    const int depth = descriptors_[j].GetDepth();
                    for (int e = 0; e < (depth > 1 ? depth : 1) && whole; ++e)
                        whole = SkipValue(packet, descriptors_[j].GetType());
                }
            }
            whole = whole && packet.AtEnd();
        }
    } catch (const SQLException &e) {
        if (std::strcmp(e.MessageText().Text(), "Malformed token string") != 0) throw;
        whole = false;
    }
    packet.SetReadPosition(0);
    return whole;
}

bool SQLNetWorkRowSetRowExtractor::SkipValue(SQLTokenString &packet, int type) {
    int length = 0;
    switch (type) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            packet.ReadBs4();
            return true;
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            packet.ReadBs8();
            return true;
        case ZSQL_REAL:
            packet.ReadDouble();
            return true;
        case ZSQL_STRING:
        case ZSQL_RAW:
            packet.ReadMemory(&length);
            return true;
        case ZSQL_ML_STRING:
            packet.ReadMemory(&length);
            if (length != 3) return false;
            packet.ReadMemory(&length);
            return true;
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type);
    }
}

void SQLNetWorkRowSetRowExtractor::DecodeRow() {
    try {
        int codeLength = 0;
        const unsigned char *codes = block_->ReadMemory(&codeLength);
        if (codeLength < (columnCount_ + 3) / 4) Refuse("too few column codes");
        for (int j = 0; j < columnCount_; ++j) {
            const int code = (codes[j / 4] >> (6 - 2 * (j % 4))) & 3;
            SQLValueStore &store = *valueStores_[j];
            const int type = descriptors_[j].GetType();
            if (descriptors_[j].GetDepth() > 1) {
                for (int e = 0; e < store.GetCount(); ++e) {
                    if (code == 1)
                        store.GetElement(e).SetNull();
                    else if (code == 2)
                        DecodeValue(store.GetElement(e), type);
                }
            } else if (code == 1) {
                store.SetNull();
            } else if (code == 2) {
                DecodeValue(store, type);
            }
        }
    } catch (const SQLException &e) {
        if (std::strcmp(e.MessageText().Text(), "Malformed token string") != 0) throw;
        Refuse("a row does not read");
    }
}

void SQLNetWorkRowSetRowExtractor::DecodeValue(SQLValueStore &store, int type) {
    int length = 0;
    switch (type) {
        case ZSQL_INTEGER:
            store.SetInteger(block_->ReadBs4());
            break;
        case ZSQL_STRING: {
            const unsigned char *bytes = block_->ReadMemory(&length);
            store.SetString(length, reinterpret_cast<const char *>(bytes));
            break;
        }
        case ZSQL_REAL:
            store.SetReal(block_->ReadDouble());
            break;
        case ZSQL_DATE:
            store.SetDate(block_->ReadBs4());
            break;
        case ZSQL_TIMESTAMP:
            store.SetTimestamp(block_->ReadBs8());
            break;
        case ZSQL_INTERVAL_DAYS:
            store.SetIntervalDays(block_->ReadBs4());
            break;
        case ZSQL_INTERVAL_SECONDS:
            store.SetIntervalSeconds(block_->ReadBs8());
            break;
        case ZSQL_RAW: {
            const unsigned char *bytes = block_->ReadMemory(&length);
            store.SetRaw(length, bytes);
            break;
        }
        case ZSQL_ML_STRING: {
            int codeLength = 0;
            const unsigned char *language = block_->ReadMemory(&codeLength);
            if (codeLength != 3) Refuse("a language code is not 3 bytes");
            char code[4] = {static_cast<char>(language[0]), static_cast<char>(language[1]),
                            static_cast<char>(language[2]), '\0'};
            const unsigned char *text = block_->ReadMemory(&length);
            store.SetMLString(code, reinterpret_cast<const char *>(text), length);
            break;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type);
    }
}
