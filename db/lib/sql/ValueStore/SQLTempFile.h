// A temporary file of the SQL engine: a new file with a unique name in the process's temporary
// directory, open for reading and writing through a buffered stream. Its name is removed from the
// directory as soon as it is created (nothing opens it by name again), so the file goes with its
// last descriptor: when the object is destroyed, and also when the process ends without destroying
// it (exit, kill, fatal stop). Value buffers spill their rows into one.
//
// Every failure to create, position, read or write the file raises SQLExFileIOError ("QP020").
// Positioning is lazy: a seek only records the position, and the stream is moved when the next
// read or write does not continue where the previous one of the same direction ended, so that
// sequential access runs in the stream's buffer.
#pragma once

#include <cstdint>
#include <cstdio>

class SQLTempFile {
  public:
    // The 12-byte record header of variable-size spill files: three 32-bit little-endian fields.
    struct Header {
        int32_t size;
        int32_t kind;
        int32_t link;
    };

    // Creates and opens a new file and removes its name; a name that already exists is replaced by
    // a fresh one. A name that cannot be removed is logged ("Failed to remove temporary file") and
    // removed again at destruction.
    SQLTempFile();
    // Closes the file (and removes its name when that failed at creation). Never raises: failures
    // are logged.
    ~SQLTempFile();
    SQLTempFile(const SQLTempFile &) = delete;
    SQLTempFile &operator=(const SQLTempFile &) = delete;

    // The name the file was created under (for messages; the directory no longer holds it).
    const char *Name() const { return name_; }

    // Sets the position to `offset` bytes from the start (not negative).
    void Seek(int64_t offset);
    // The current position.
    int64_t Tell() const { return position_; }
    // One byte at the position (a read at the end of the file fails).
    int ReadByte();
    void WriteByte(int byte);
    // Exactly `count` bytes at the position, which advances by `count`.
    void Read(void *bytes, size_t count);
    void Write(const void *bytes, size_t count);
    // The header at `offset`; afterwards the position is just behind it.
    Header ReadHeader(int64_t offset);
    void WriteHeader(int64_t offset, const Header &header);

  private:
    enum Direction { kNone, kReading, kWriting };
    // Moves the stream to the position when the last access did not leave it there going `dir`.
    void Position(Direction dir);

    char *name_;
    FILE *stream_;
    int64_t position_;        // the logical position
    int64_t streamPosition_;  // where the stream stands after the last access
    Direction last_;
    bool named_;  // the name could not be removed at creation
};
