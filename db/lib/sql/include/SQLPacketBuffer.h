// The packet buffer of one driver connection: a byte block in which the statements' requests
// for that connection are queued as packets until they are sent as one message.
//
// Fields, in this order: the byte block, its capacity, the length in use, the read position and
// the owner (the driver connection the buffer belongs to). The buffer owns the byte block; the
// owner is borrowed. Packets are appended, read back and reset by the network agent.
#pragma once

#include <cstdint>

class SQLTokenString;

class SQLPacketBuffer {
  public:
    // The capacity of a new buffer's byte block.
    static constexpr int32_t kInitialCapacity = 20;

    // An empty buffer (length 0, read position 0) for `owner`, which is stored as given and not
    // owned. Allocates the byte block; exhaustion raises std::bad_alloc through the engine's
    // out-of-memory handling.
    explicit SQLPacketBuffer(void *owner)
        : data_(new char[kInitialCapacity]),
          capacity_(kInitialCapacity),
          length_(0),
          readPosition_(0),
          owner_(owner) {}
    // Frees the byte block.
    ~SQLPacketBuffer() { delete[] data_; }
    // The buffer owns its block: it is neither copied nor moved.
    SQLPacketBuffer(const SQLPacketBuffer &) = delete;
    SQLPacketBuffer &operator=(const SQLPacketBuffer &) = delete;

    // The driver connection given at construction.
    void *GetOwner() const { return owner_; }
    // The byte block, with the number of bytes in use stored in `length`.
    char *GetData(int32_t &length) const {
        length = length_;
        return data_;
    }
    // Appends one packet: a bs4 item with the packet's length, then its bytes. Growth raises
    // std::bad_alloc and keeps the buffer as it was.
    void AppendPacket(const SQLTokenString &packet);
    // Length and read position 0; the block stays.
    void Reset() { length_ = readPosition_ = 0; }
    // Trace dump: "SQLPacketBuffer(", one level deeper "packets: " and the items, then ")".
    void Dump() const;

  private:
    char *data_;
    int32_t capacity_;
    int32_t length_;
    int32_t readPosition_;
    void *owner_;
};
