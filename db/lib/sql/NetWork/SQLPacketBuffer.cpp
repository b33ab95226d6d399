#include "db/lib/sql/include/SQLPacketBuffer.h"

#include <cstring>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"

void SQLPacketBuffer::AppendPacket(const SQLTokenString &packet) {
    const int32_t size = packet.Length();
    const int64_t need = static_cast<int64_t>(length_) + 5 + size;
    if (need > capacity_) {
        int64_t grown = capacity_ > 0 ? capacity_ : kInitialCapacity;
        while (grown < need) grown *= 2;
        if (grown > INT32_MAX) grown = INT32_MAX;
        char *block = new char[static_cast<size_t>(grown)];
        if (length_ > 0) std::memcpy(block, data_, static_cast<size_t>(length_));
        delete[] data_;
        data_ = block;
        capacity_ = static_cast<int32_t>(grown);
    }
    data_[length_++] = 3;  // bs4 item
    for (int i = 0; i < 4; ++i)
        data_[length_++] = static_cast<char>(static_cast<uint32_t>(size) >> (8 * i));
    if (size > 0) std::memcpy(data_ + length_, packet.Bytes(), static_cast<size_t>(size));
    length_ += size;
}

void SQLPacketBuffer::Dump() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SQLPacketBuffer(";
    trace.EndLine();
    trace.Indent();
    trace << "packets: ";
    SQLTokenString(data_, length_).Dump();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}
