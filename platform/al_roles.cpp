// Role files: opening the file of one role, its header line and its entries; the growable byte
// buffer and the line reader they are read with.
#include "platform/al_roles.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_stream.h"

namespace {

// Reads role files line by line through one shared stream and one shared line buffer. The order is
// roles_db_open, then roles_db_read_head or roles_db_read_entry with which 1, then which 2 until
// it returns -1, then roles_db_close. The head and the first entry both rewind, so either can be
// asked for again at any time while the file is open. Each read overwrites the shared line, which
// is why entries are handed out as copies.
constexpr char kSource[] = "al_roles";

// The open role file, its line buffer and the line counter of roles_db_read_entry.
al_stream *g_file = nullptr;
// Created once and kept when the file is closed, so roles_db_line still gives the last line
// afterwards.
byte_buffer *g_line = nullptr;
int g_line_number = 0;

// Group 0 means the default group. AL_FREEABLE is always set, because buffers and texts are
// released one by one with al_free.
uint32_t group_flags(int32_t group) {
    return (group != 0 ? AL_BY_ID : AL_DEFAULT) | AL_FREEABLE;
}

// The line buffer, created on first use; null when memory is short.
byte_buffer *line_buffer() {
    if (g_line == nullptr) g_line = byte_buffer_create(0, ROLES_DB_LINE_CAPACITY);
    return g_line;
}

// A freeable copy of `length` bytes of `text` in `group`, terminated; null when memory is short.
char *copy_text(const char *text, size_t length, int32_t group) {
    // One byte is added for the terminator, and the sum must still fit the int32_t that al_alloc
    // takes.
    if (length >= INT32_MAX) return nullptr;
    auto *copy = static_cast<char *>(
        al_alloc(static_cast<int32_t>(length + 1), group_flags(group), group, nullptr));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Whether a role name may name a file: not empty, no directory separators, no "..", not hidden.
bool role_name_allowed(const char *role) {
    return role != nullptr && role[0] != '\0' && role[0] != '.' &&
           std::strpbrk(role, "/\\") == nullptr && std::strstr(role, "..") == nullptr;
}

// Rewinds the open file so that reading starts again at its first line.
bool rewind_file() {
    if (g_file == nullptr || sseek(g_file, 0, SEEK_SET) != 0) return false;
    // read_text_line refuses a stream that has its end or error mark set, so the marks must go
    // before the file can be read a second time.
    sclearerr(g_file);
    return true;
}

void free_entry(al_role_entry *out) {
    al_free(out->table_column);
    al_free(out->rights);
    al_free(out->condition);
    *out = al_role_entry{};
}

}  // namespace

extern "C" {

byte_buffer *byte_buffer_create(int32_t group, int capacity) {
    if (capacity < 0) return nullptr;
    if (capacity == 0) capacity = 1;
    auto *buffer = static_cast<byte_buffer *>(
        al_alloc(sizeof(byte_buffer), group_flags(group) | AL_ZERO, group, nullptr));
    if (buffer == nullptr) return nullptr;
    buffer->data = static_cast<char *>(al_alloc(capacity, group_flags(group), group, nullptr));
    // The structure is released again when its data cannot be had, so the caller gets a complete
    // buffer or nothing.
    if (buffer->data == nullptr) {
        al_free(buffer);
        return nullptr;
    }
    buffer->capacity = capacity;
    buffer->length = 0;
    buffer->group = group;
    return buffer;
}

void byte_buffer_free(byte_buffer *buffer) {
    if (buffer == nullptr) return;
    al_free(buffer->data);
    al_free(buffer);
}

// The growth factor is large for small buffers and falls towards 1.3: 10 grows to 48 (1.3 to the
// power 6, times 10) and 4096 to 5358.
int byte_buffer_next_capacity(int capacity) {
    if (capacity < 1) return 1;
    const double grown =
        std::floor(std::pow(1.3, 1.0 + 100.0 / (capacity + 10.0)) * static_cast<double>(capacity));
    // Tested as a double, since converting a value beyond the int range would be undefined.
    if (grown > static_cast<double>(INT32_MAX)) return -1;
    const int next = static_cast<int>(grown);
    // The result is above the old capacity in each case, so byte_buffer_append has room for its
    // byte.
    return next > capacity ? next : capacity + 1;
}

int byte_buffer_append(byte_buffer *buffer, char c) {
    if (buffer == nullptr) return -1;
    if (buffer->length >= buffer->capacity) {
        const int capacity = byte_buffer_next_capacity(buffer->capacity);
        if (capacity < 0) return -1;
        // Held in a separate variable until it is known to be good, so a failure does not lose the
        // old pointer.
        void *data = al_realloc(buffer->data, capacity);
        if (data == nullptr) return -1;
        buffer->data = static_cast<char *>(data);
        buffer->capacity = capacity;
    }
    buffer->data[buffer->length++] = c;
    return 0;
}

void byte_buffer_clear(byte_buffer *buffer) {
    if (buffer != nullptr) buffer->length = 0;
}

int byte_buffer_length(const byte_buffer *buffer) {
    return buffer != nullptr ? buffer->length : 0;
}

// An append may move the data, so fetch the pointer again after each one.
char *byte_buffer_data(byte_buffer *buffer) {
    return buffer != nullptr ? buffer->data : nullptr;
}

char *roles_db_path(const char *role, char *out) {
    if (out == nullptr) return nullptr;
    out[0] = '\0';
    if (!role_name_allowed(role)) return nullptr;
    // snprintf returns the length the full path needs, so a result of 512 or more means the path
    // was cut. It is then emptied so that no other file is opened by a shortened name. The role
    // "clerk" gives "lib/roles/db/c/clerk".
    const int n = std::snprintf(out, ROLES_DB_PATH_MAX, "%s/%c/%s", ROLES_DB_DIR, role[0], role);
    if (n < 0 || n >= ROLES_DB_PATH_MAX) {
        out[0] = '\0';
        return nullptr;
    }
    return out;
}

int roles_db_open(const char *role) {
    if (g_file != nullptr) return 0;
    char path[ROLES_DB_PATH_MAX];
    if (roles_db_path(role, path) == nullptr) return 0;
    g_file = sopen_khu_text("%s", path);
    return g_file != nullptr ? 1 : 0;
}

int roles_db_close(void) {
    if (g_file == nullptr) return 0;
    al_stream *file = g_file;
    // Forgotten before the close, so a failed close does not block the next roles_db_open.
    g_file = nullptr;
    return sclose(file) == 0 ? 1 : 0;
}

const char *roles_db_line(void) {
    // A buffer of length 0 may hold no terminator yet, hence the constant empty text.
    return g_line != nullptr && g_line->length > 0 ? g_line->data : "";
}

int read_text_line(void) {
    byte_buffer *line = line_buffer();
    if (line == nullptr || g_file == nullptr) return -1;
    byte_buffer_clear(line);
    if (seof(g_file) || serror(g_file)) {
        byte_buffer_append(line, '\0');
        return -1;
    }
    // Tells an empty line, which is a valid result, from the end of the file before any byte.
    bool any = false;
    int c = sgetc(g_file);
    for (;;) {
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        // A CR is kept unless LF follows. For "a", CR, CR, LF the first CR goes into the line, and
        // the second ends it together with the LF.
        if (c == '\r') {
            const int next = sgetc(g_file);
            if (next == '\n') break;
            if (byte_buffer_append(line, '\r') != 0) return -1;
            c = next;  // read again: it may end the line or be another CR
            continue;
        }
        if (byte_buffer_append(line, static_cast<char>(c)) != 0) return -1;
        c = sgetc(g_file);
    }
    if (byte_buffer_append(line, '\0') != 0) return -1;
    // The NUL stays in the data behind the counted bytes, so callers can use the line as a C
    // string.
    line->length--;  // the terminator is not part of the line
    // A read error also ends the loop above, and a line that was cut off by it must not pass as
    // complete.
    if (serror(g_file)) return -1;
    return any ? 0 : -1;
}

int roles_db_read_head(char **rest, const char *role) {
    if (rest != nullptr) *rest = nullptr;
    if (role == nullptr || !rewind_file() || read_text_line() != 0) return 0;
    char *text = g_line->data;
    if (g_line->length > ROLES_DB_HEAD_MAX) text[ROLES_DB_HEAD_MAX] = '\0';
    char *colon = std::strchr(text, ':');
    const size_t name_length =
        colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    // The lengths must match first: comparing only name_length characters would let the header
    // "adm:" pass for the role "admin".
    if (name_length != std::strlen(role) || std::strncmp(text, role, name_length) != 0) return 0;
    if (rest != nullptr && colon != nullptr) {
        *rest = copy_text(colon + 1, std::strlen(colon + 1), 0);
        if (*rest == nullptr) return 0;
    }
    return 1;
}

int roles_db_read_entry(int32_t group, int which, al_role_entry *out) {
    if (out == nullptr) return 0;
    *out = al_role_entry{};
    if (line_buffer() == nullptr || g_file == nullptr) return 0;
    if (which == 1) {
        g_line_number = 1;
        // This read consumes the header line; the loop below then reads the first entry.
        if (!rewind_file() || read_text_line() != 0) return 0;
    } else if (which == 2) {
        ++g_line_number;
    } else {
        return 0;
    }
    const char *text;
    do {
        if (read_text_line() != 0) return -1;
        // Taken again after each read, because the line buffer may have moved while it grew.
        text = g_line->data;
        al_debug(ROLES_DB_TRACE_BIT,
                 "LINE: read role entry line no          : % 5d             : '%s'\n",
                 g_line_number, text);
    } while (text[0] == '#');

    // The line "t:c:rw:x=1:2" gives table_column "t:c", rights "rw" and condition "x=1:2", as
    // colons after the third are not looked for. An empty line has no ':' and is reported as
    // corrupt, not skipped.
    const char *first = std::strchr(text, ':');
    const char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) {
        Log_mesg(kSource, __LINE__, "Corrupt role", 0, "Error while reading role at line %d\n%s",
                 g_line_number, text);
        return 0;
    }
    const char *third = std::strchr(second + 1, ':');
    const char *rights_end = third != nullptr ? third : second + 1 + std::strlen(second + 1);
    out->table_column = copy_text(text, static_cast<size_t>(second - text), group);
    out->rights = copy_text(second + 1, static_cast<size_t>(rights_end - second - 1), group);
    if (third != nullptr) out->condition = copy_text(third + 1, std::strlen(third + 1), group);
    // A null condition counts as a failure only when the line has a third ':'. The copies that did
    // succeed are released before returning.
    if (out->table_column == nullptr || out->rights == nullptr ||
        (third != nullptr && out->condition == nullptr)) {
        free_entry(out);
        return 0;
    }
    return 1;
}

}  // extern "C"
