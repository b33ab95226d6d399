// The audit columns of "lib/audit_cols": reading, lookups and the AUDITCOLS payload.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_dbres.h"
#include "platform/al_hash.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "zdb_errno.h"

namespace {

const char kSource[] = "\\..\\servers\\AUDIT\\audit_cols";
const char kReadKeyword[] = "Read audit_cols";
const char kItemKeyword[] = "Reading audit_cols file";
constexpr int kBuckets = 221;
constexpr size_t kNameMax = 8;

// One key of the audit table; the key's characters follow the record in the same block.
struct AuditEntry {
    AuditEntry *link;
    char *key;
    int32_t level;
};

al_hash_table *g_table = nullptr;
bool g_loaded = false;
int64_t g_mtime = 0;

bool create_table() {
    if (g_table != nullptr) return true;
    AuditEntry sample{};
    g_table = hash_create(AL_HASH_KEY_PTR, &sample.link, &sample.key, &sample, kBuckets, nullptr);
    return g_table != nullptr;
}

AuditEntry *find(const std::string &key) {
    if (g_table == nullptr) return nullptr;
    return static_cast<AuditEntry *>(hash_lookup(g_table, key.c_str(), 0));
}

// Stores `level` under `key`, keeping a stronger level the key already has. False when memory
// runs out.
bool raise_level(const std::string &key, int32_t level) {
    if (AuditEntry *e = find(key)) {
        if (e->level < level) e->level = level;
        return true;
    }
    const int32_t size = static_cast<int32_t>(sizeof(AuditEntry) + key.size() + 1);
    auto *e =
        static_cast<AuditEntry *>(al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (e == nullptr) return false;
    e->key = reinterpret_cast<char *>(e + 1);
    std::memcpy(e->key, key.c_str(), key.size() + 1);
    e->level = level;
    hash_insert(g_table, e);
    return true;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool valid_company_item(const std::string &item) {
    if (item == "*") return true;
    return item.size() == 3 && std::isdigit((unsigned char)item[0]) &&
           std::isdigit((unsigned char)item[1]) && std::isdigit((unsigned char)item[2]);
}

// Parses one line that is neither empty nor a comment and applies it. The whole line is checked
// before any key is touched, so a line with a bad item leaves the table as it was. True when it
// was applied; false for a syntax error or an invalid item (logged here when it is an item), or
// with `out_of_memory` set when a key could not be stored (the line may then be half applied).
bool parse_line(const std::string &line, bool &out_of_memory) {
    std::vector<std::string> fields = split(line, ':');
    if (fields.size() < 3 || fields.size() > 4) return false;
    const std::string &table = fields[0];
    const std::string &level_field = fields[2];
    if (level_field.size() != 1 || (level_field[0] != 'A' && level_field[0] != 'C')) return false;
    const int32_t level = level_field[0] == 'A' ? AUDIT_ALWAYS : AUDIT_WHEN_CHANGED;
    std::vector<std::string> companies = split(fields[1], ',');
    std::vector<std::string> columns;
    if (fields.size() == 4 && !fields[3].empty()) columns = split(fields[3], ',');

    if (table.empty() || table.size() > kNameMax) {
        Log_mesg(kSource, __LINE__, kItemKeyword, LOG_WARNING, "Warning tablename '%s' invalid",
                 table.c_str());
        return false;
    }
    for (const std::string &company : companies) {
        if (!valid_company_item(company)) {
            Log_mesg(kSource, __LINE__, kItemKeyword, LOG_WARNING,
                     "Warning company number '%s' invalid", company.c_str());
            return false;
        }
        for (const std::string &column : columns) {
            if (column.empty() || column.size() > kNameMax) {
                Log_mesg(kSource, __LINE__, kItemKeyword, LOG_WARNING,
                         "Warning columnname '%s' invalid", column.c_str());
                return false;
            }
            if (column != "*" && table.size() < kNameMax) {
                Log_mesg(kSource, __LINE__, kItemKeyword, LOG_WARNING,
                         "Warning no columns allowed with partial table specification");
                return false;
            }
        }
    }
    for (const std::string &company : companies) {
        const std::string base = table + ":" + company;
        bool whole_table = columns.empty();
        for (const std::string &column : columns) {
            if (column == "*") {
                whole_table = true;
                continue;
            }
            if (find(base) == nullptr && !raise_level(base, AUDIT_SOME_COLUMN)) {
                out_of_memory = true;
                return false;
            }
            if (!raise_level(base + ":" + column, level)) {
                out_of_memory = true;
                return false;
            }
        }
        if (whole_table && !raise_level(base, level)) {
            out_of_memory = true;
            return false;
        }
    }
    return true;
}

// The level of a key with its first character lower-cased, 0 when absent.
int32_t key_level(std::string key) {
    if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    AuditEntry *e = find(key);
    return e != nullptr ? e->level : 0;
}

// The keys of a table and company from the third lookup form on, strongest level first out.
int32_t table_keys_level(const char *table, int company, int32_t best) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", company);
    const std::string t = table;
    const std::string forms[] = {
        t + ":" + number,
        t + ":*",
        t.substr(0, 5) + ":" + number,
        t.substr(0, 5) + ":*",
        t.substr(0, 2) + ":" + number,
        t.substr(0, 2) + ":*",
        std::string("*:") + number,
        "*:*",
    };
    for (const std::string &key : forms) {
        if (best >= AUDIT_ALWAYS) break;
        int32_t level = key_level(key);
        if (level > best) best = level;
    }
    return best;
}

const char *level_text(int32_t level) {
    switch (level) {
        case 0:
            return "log never";
        case 1:
            return "some column logged";
        case 2:
            return "log when changed";
        case 3:
            return "log always";
        default:
            return "???";
    }
}

void free_table() {
    if (g_table != nullptr) hash_free_table(g_table, nullptr);
    g_table = nullptr;
}

}  // namespace

extern "C" {

int load_audit_cols(void) {
    if (g_loaded) return 0;
    al_stream *f = sopen_khu_text("%s", "lib/audit_cols");
    if (f == nullptr) {
        g_loaded = true;
        return 0;
    }
    struct stat st;
    if (stream_fstat(f, &st) != 0) {
        Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                 "Cannot determine last modification time of $KHU/lib/audit_cols");
        sclose(f);
        return -1;
    }
    if (st.st_size < 0 || st.st_size > 0x7ffffff0) {
        Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                 "Cannot determine size of $KHU/lib/audit_cols file");
        sclose(f);
        return -1;
    }
    g_mtime = st.st_mtime;
    const long size = static_cast<long>(st.st_size);
    std::string text(static_cast<size_t>(size), '\0');
    long got = size > 0 ? sread(f, size, text.data()) : 0;
    sclose(f);
    if (got != size) {
        Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                 "Error in reading %d bytes from $KHU/lib/audit_cols file", static_cast<int>(size));
        return -1;
    }
    text += '\n';
    if (!create_table()) {
        Log_mesg(kSource, __LINE__, kReadKeyword, 0, "Cannot create hash structure");
        zdb_errno = 501;
        return -1;
    }
    size_t start = 0;
    int line_no = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        bool out_of_memory = false;
        if (!parse_line(line, out_of_memory)) {
            Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                     "Error in processing $KHU/lib/audit_cols file at line #%d [%s]", line_no,
                     line.c_str());
            if (out_of_memory) {
                zdb_errno = 501;
                return -1;
            }
            // A bad line is skipped: one typo must not turn auditing off for every other line.
        }
    }
    g_loaded = true;
    return 0;
}

int audit_cols_active(void) {
    return g_loaded && g_table != nullptr ? 1 : 0;
}

int audit_column_level(const char *table, int company, const char *column) {
    if (table == nullptr || column == nullptr || g_table == nullptr) return 0;
    char number[16];
    std::snprintf(number, sizeof number, "%03d", company);
    const std::string t = table;
    int32_t best = key_level(t + ":" + number + ":" + column);
    if (best < AUDIT_ALWAYS) best = std::max(best, key_level(t + ":*:" + column));
    best = table_keys_level(table, company, best);
    return best == AUDIT_ALWAYS ? 2 : best == AUDIT_WHEN_CHANGED ? 1 : 0;
}

int table_is_audited(const char *table, int company) {
    if (table == nullptr || g_table == nullptr) return 0;
    return table_keys_level(table, company, 0) > 0 ? 1 : 0;
}

int send_audit_cols(al_stream *stream) {
    if (stream == nullptr) return -1;
    if (sput_long(static_cast<int32_t>(g_mtime), stream) < 0) return -1;
    int bucket = 0;
    if (g_table != nullptr) {
        for (void *p = hash_next(nullptr, g_table, &bucket); p != nullptr;
             p = hash_next(p, g_table, &bucket)) {
            auto *e = static_cast<AuditEntry *>(p);
            if (sput_string(e->key, stream) < 0 || sput_long(e->level, stream) < 0) return -1;
        }
    }
    return sput_string("", stream);
}

int receive_audit_cols(al_stream *stream) {
    if (stream == nullptr) return -1;
    al_debug(0x20, "Receiving auditcols file\n");
    free_table();
    g_loaded = false;
    if (!create_table()) {
        Log_mesg(kSource, __LINE__, kReadKeyword, 0, "Cannot create auditcols hash structure");
        zdb_errno = 501;
        return -1;
    }
    int32_t mtime = sget_long(stream);
    if (mtime == -1 && (seof(stream) || serror(stream))) return -1;
    g_mtime = mtime;
    for (;;) {
        char key[AUDIT_KEY_MAX + 1];
        int rc = sget_string(key, sizeof key, stream);
        if (rc != 0) {
            Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                     rc == -2 ? "Audit column key longer than %d characters"
                              : "Audit column payload ends early (%d)",
                     AUDIT_KEY_MAX);
            return -1;
        }
        if (key[0] == '\0') break;
        int32_t level = sget_long(stream);
        if (level == -1 && (seof(stream) || serror(stream))) return -1;
        if (!raise_level(key, level)) {
            Log_mesg(kSource, __LINE__, kReadKeyword, 0,
                     "Cannot create auditcols hash structure entry");
            zdb_errno = 501;
            return -1;
        }
    }
    g_loaded = true;
    return 0;
}

int64_t audit_cols_time(void) {
    return g_mtime;
}

void print_audit_cols(al_stream *stream) {
    if (stream == nullptr) return;
    sputs(stream, "Auditcols entries:\n");
    if (g_table == nullptr) return;
    int bucket = 0;
    for (void *p = hash_next(nullptr, g_table, &bucket); p != nullptr;
         p = hash_next(p, g_table, &bucket)) {
        auto *e = static_cast<AuditEntry *>(p);
        sprintf_stream(stream, "  Key: %-*s  %s\n", AUDIT_KEY_MAX, e->key, level_text(e->level));
    }
}

void audit_cols_forget(void) {
    free_table();
    g_loaded = false;
    g_mtime = 0;
}

}  // extern "C"
