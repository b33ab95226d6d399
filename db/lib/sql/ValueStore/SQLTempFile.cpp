/*
 * Keeps a scratch file behind a buffered stream and gives byte, block and header access at a
 * 64-bit logical position. Read and Write first let Position bring the stream to that place, then
 * set both positions from the number of bytes really moved. The byte and header calls go through
 * these two, so they share their error handling.
 */
#include "db/lib/sql/ValueStore/SQLTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/include/SQLRandom.h"
#include "platform/al_env.h"
#include "platform/al_log.h"

namespace {

const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The candidate name: directory, "/", "sql" and the number in base 52, lowest digit first.
std::string MakeName(const char *directory) {
    std::string name = directory != nullptr ? directory : "";
    if (!name.empty()) name += '/';
    name += "sql";
    // The process id fills the upper half, so concurrent processes tend to draw from different
    // names. As an example of the digits, 105 is 2 * 52 + 1 and comes out as "bc".
    uint32_t n =
        static_cast<uint32_t>(SQLRandom::Draw15()) | (static_cast<uint32_t>(getpid()) << 16);
    for (; n != 0; n /= 52) name += kDigits[n % 52];
    return name;
}

void PutLE32(unsigned char *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    // Shifting fixes the byte order whatever the host's is: 258 is stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t GetLE32(const unsigned char *p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

SQLTempFile::SQLTempFile()
    : name_(nullptr),
      stream_(nullptr),
      position_(0),
      streamPosition_(0),
      last_(kNone),
      named_(false) {
    const char *directory = get_khu_tmp(KHU_SLASH_FORM);
    // Every draw changes the low 15 bits; give up only when a whole cycle of names is taken.
    int fd = -1;
    std::string name;
    for (int attempt = 0; fd < 0; ++attempt) {
        name = MakeName(directory);
        // O_EXCL makes the existence test and the creation one step, so a file that is already
        // there is never opened. O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt > 65536)) throw SQLExFileIOError();
    }
    // Nothing opens the file by name again: without its name it cannot outlive the process.
    if (unlink(name.c_str()) != 0) {
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Failed to remove temporary file '%s'",
                 name.c_str());
        named_ = true;
    }
    stream_ = fdopen(fd, "wb+");
    if (stream_ == nullptr) {
        // A failed fdopen leaves the descriptor open, and the destructor does not run for a
        // constructor that throws, so both cleanups happen here.
        close(fd);
        if (named_) unlink(name.c_str());
        throw SQLExFileIOError();
    }
    name_ = new char[name.size() + 1];
    std::memcpy(name_, name.c_str(), name.size() + 1);
}

SQLTempFile::~SQLTempFile() {
    if (fclose(stream_) != 0)
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Failed to close temporary file '%s'", name_);
    if (named_ && unlink(name_) != 0)
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Failed to remove temporary file '%s'", name_);
    delete[] name_;
}

void SQLTempFile::Seek(int64_t offset) {
    if (offset < 0) throw SQLExFileIOError();
    position_ = offset;
}

void SQLTempFile::Position(Direction dir) {
    // The stream needs a positioning call between a write and a read in either order.
    if (last_ == dir && streamPosition_ == position_) return;
    // A change of direction seeks even at an equal offset: after writing 12 bytes at 0, a read at
    // 12 still comes through here.
    if (fseeko(stream_, static_cast<off_t>(position_), SEEK_SET) != 0) {
        last_ = kNone;
        throw SQLExFileIOError();
    }
    streamPosition_ = position_;
    last_ = dir;
}

int SQLTempFile::ReadByte() {
    unsigned char b;
    Read(&b, 1);
    return b;
}

void SQLTempFile::WriteByte(int byte) {
    // Only the low 8 bits are kept, so 257 is written as 1; ReadByte returns 0 to 255.
    unsigned char b = static_cast<unsigned char>(byte);
    Write(&b, 1);
}

void SQLTempFile::Read(void *bytes, size_t count) {
    Position(kReading);
    size_t got = count == 0 ? 0 : fread(bytes, 1, count, stream_);
    streamPosition_ += static_cast<int64_t>(got);
    // A short read still advances: with 5 bytes left, asking for 12 moves the position by 5 and
    // then raises.
    position_ = streamPosition_;
    if (got != count) {
        // Clearing the end-of-file state lets later reads succeed once more has been written, and
        // kNone forces a fresh seek.
        clearerr(stream_);
        last_ = kNone;
        throw SQLExFileIOError();
    }
}

void SQLTempFile::Write(const void *bytes, size_t count) {
    Position(kWriting);
    // The count covers bytes taken into the buffer; a disk error may surface only at a later
    // write, seek or close.
    size_t put = count == 0 ? 0 : fwrite(bytes, 1, count, stream_);
    streamPosition_ += static_cast<int64_t>(put);
    position_ = streamPosition_;
    if (put != count) {
        clearerr(stream_);
        last_ = kNone;
        throw SQLExFileIOError();
    }
}

SQLTempFile::Header SQLTempFile::ReadHeader(int64_t offset) {
    unsigned char b[12];
    Seek(offset);
    Read(b, sizeof b);
    return Header{GetLE32(b), GetLE32(b + 4), GetLE32(b + 8)};
}

void SQLTempFile::WriteHeader(int64_t offset, const Header &header) {
    unsigned char b[12];
    PutLE32(b, header.size);
    PutLE32(b + 4, header.kind);
    PutLE32(b + 8, header.link);
    Seek(offset);
    Write(b, sizeof b);
}
