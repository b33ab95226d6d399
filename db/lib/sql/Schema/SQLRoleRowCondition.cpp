#include "db/lib/sql/Schema/SQLRoleRowCondition.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/Statement/SQLRoleCondition.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_role.h"
#include "dbclient/dd_value_kinds.h"
#include "platform/al_errno.h"
#include "platform/al_user.h"
#include "zdb_dd.h"

namespace {

// A column the condition reads: its store in the level the condition is bound over, the
// dictionary column the row image holds it in (null: not in the row, read as NULL) and its type
// and depth as the engine sees it.
struct ReadColumn {
    int index;
    const dd_column *column;
    int type;
    int depth;
};

// One entry's condition for one data language, parsed, checked, bound over stores of its own;
// or the failure of that, given again at each use.
struct Parsed {
    // What the entry held when it was parsed: a text or table that changed since (an entry freed
    // and another one made in its place) is parsed anew.
    std::string text;
    std::string table;
    const dd_table *dictionary = nullptr;
    // The failure: its SQLSTATE, native error and message; empty state while there is none.
    std::string sqlState;
    int native = 0;
    std::string message;
    // The runtime condition and the stores of every column of the table's schema, the level it
    // is bound over; the columns it reads.
    std::unique_ptr<SQLRSSCSearchCond> condition;
    std::unique_ptr<SQLValueStore[]> stores;
    std::vector<ReadColumn> reads;
};

struct Key {
    const c_perm_entry *entry;
    int language;
    bool operator==(const Key &other) const {
        return entry == other.entry && language == other.language;
    }
};

struct KeyHash {
    size_t operator()(const Key &key) const {
        return std::hash<const void *>()(key.entry) * 31u + static_cast<size_t>(key.language);
    }
};

typedef std::unordered_map<Key, std::unique_ptr<Parsed>, KeyHash> ParsedMap;

ParsedMap *g_parsed = nullptr;
// The data language the conditions are made for: set to the language of the key before the
// runtime condition is made (a multi-language column reads the language it holds then).
SQLParameter *g_language = nullptr;

void DestroyParsed() {
    delete g_parsed;
    g_parsed = nullptr;
    delete g_language;
    g_language = nullptr;
}

ParsedMap &Map() {
    if (g_parsed == nullptr) {
        std::unique_ptr<SQLParameter> language(new SQLParameter(ZSQL_INTEGER));
        g_parsed = new ParsedMap();
        g_language = language.release();
        SQLRegisterUnloadStep(SQL_UNLOAD_ROLE_ROW_CONDITIONS, DestroyParsed);
    }
    return *g_parsed;
}

// The name of the user's role that holds `entry`, or null (an entry of no role).
const char *RoleOf(const c_perm_entry *entry) {
    if (entry->key == nullptr || c_roles == nullptr) return nullptr;
    for (const c_role *role = c_roles->first; role != nullptr; role = role->next)
        for (const c_perm_entry *e = find_role_perm(role, entry->key); e != nullptr; e = e->next)
            if (e == entry) return role->name;
    return nullptr;
}

// The table known to the dictionary, without leaving ddtable's error number behind.
const dd_table *KnownTable(const char *name) {
    const int saved = zdb_errno;
    const dd_table *table = ddtable(name);
    zdb_errno = saved;
    return table;
}

// Parses, checks and binds the entry's condition for `language` into `p`; the failures of the
// parse and check are SQLExceptions as the roles cache raises them for the table's reads.
void Build(Parsed &p, const char *tableName, const c_perm_entry *entry, int language) {
    char *name = SQLStrDup(tableName);
    std::unique_ptr<SQLVTTable> table;
    try {
        table.reset(new SQLVTTable(name, nullptr));
    } catch (const SQLSchemaExNotExists &) {
        delete[] name;
        throw SQLException("QR000", 217, String("Syntax error in role for table ") + tableName);
    } catch (...) {
        delete[] name;
        throw;
    }
    std::unique_ptr<SQLVTSCSearchCond> logical;
    try {
        logical.reset(ParseRoleCondition(g_language, entry->condition, table.get(), nullptr));
        if (logical == nullptr)
            throw SQLException("QR000", 217, String("Syntax error in role for table ") + tableName);
        try {
            logical->CheckArrays();
            logical->CheckTypes();
        } catch (const SQLException &e) {
            throw SQLException("QR003", 217, e.MessageText());
        }
    } catch (const SQLException &e) {
        const char *role = RoleOf(entry);
        if (role == nullptr) throw;
        throw SQLException(e.SqlState(), e.NativeError(),
                           String("Syntax error in role '") + role + "': " + e.MessageText());
    }
    g_language->SetInteger(language);
    std::unique_ptr<SQLRSSCSearchCond> condition(logical->CreateRSSC());
    condition.reset(condition.release()->Optimize());

    const SQLSchemaPtr &schema = table->GetSchema();
    const int count = schema->GetColumnCount();
    p.stores.reset(new SQLValueStore[count > 0 ? count : 1]);
    std::unique_ptr<SQLValueStore *[]> level(new SQLValueStore *[count > 0 ? count : 1]);
    for (int i = 0; i < count; ++i) level[i] = &p.stores[i];
    SQLRSPrepareContext context;
    context.BindOverStores(nullptr, level.release(), count,
                           [&condition](SQLRSPrepareContext *c) { condition->Bind(c); });

    pSQLRSSCColumnRefList refs;
    condition->GetColumnRefs(0, 1, &refs);
    for (int more = refs.First(); more; more = refs.Next()) {
        const int index = (*refs.Current())->GetColumn();
        bool known = false;
        for (const ReadColumn &r : p.reads) known = known || r.index == index;
        if (known || index < 0 || index >= count) continue;
        const SQLColumnDescriptor &d = schema->GetColumnDescriptor(index);
        // The record time a table without one of its own is given is no column of its row.
        const bool shared = !schema->HasOwnRecordTime() && index == count - 1;
        p.reads.push_back(
            {index, shared ? nullptr : schema->GetDDColumn(index), d.GetType(), d.GetDepth()});
    }
    p.condition = std::move(condition);
}

// The number of bytes of `text` (at most `n`) without its trailing blanks.
int Trimmed(const unsigned char *text, size_t n) {
    while (n > 0 && text[n - 1] == ' ') --n;
    return static_cast<int>(n);
}

// Element `element` of a column (its bytes at `at`, `size` of them) into `store`, as our driver's
// fetch delivers it: the stored value of the element as the dictionary type holds it.
void LoadElement(SQLValueStore &store, int type, const dd_column *c, const unsigned char *at,
                 size_t size, int element) {
    const DdTypeInfo &info = dd_type_info(c->type);
    switch (type) {
        case ZSQL_INTEGER:
            store.SetInteger(dd_whole_number_at(at, info.width));
            return;
        case ZSQL_DATE:
            store.SetDate(dd_whole_number_at(at, info.width));
            return;
        case ZSQL_TIMESTAMP:
            store.SetTimestamp(dd_whole_number_at(at, info.width));
            return;
        case ZSQL_REAL: {
            // A real that holds no number is NULL, as our driver's fetch gives it.
            const double value = dd_real_at(at, info.width);
            if (std::isnan(value)) {
                store.SetType(ZSQL_REAL);
                store.SetNull();
            } else {
                store.SetReal(value);
            }
            return;
        }
        case ZSQL_STRING:
            store.SetString(Trimmed(at, size), reinterpret_cast<const char *>(at));
            return;
        case ZSQL_ML_STRING:
            store.SetMLString(data_language_code(element), reinterpret_cast<const char *>(at),
                              Trimmed(at, size > 0 ? size - 1 : 0));
            return;
        case ZSQL_RAW:
            store.SetRaw(static_cast<int>(size), at);
            return;
        default:
            store.SetNull();
            return;
    }
}

// The values the condition reads, from the row image.
void Load(Parsed &p, const unsigned char *row) {
    for (const ReadColumn &r : p.reads) {
        SQLValueStore &store = p.stores[r.index];
        const dd_column *c = r.column;
        if (c == nullptr || c->offset + c->size > p.dictionary->internal_length) {
            store.SetType(r.type == ZSQL_ML_STRING ? ZSQL_STRING : r.type);
            store.SetNull();
            continue;
        }
        const int stored = c->depth > 0 ? c->depth : 1;
        const size_t element = static_cast<size_t>(c->size / stored);
        const unsigned char *at = row + c->offset;
        if (r.type != ZSQL_ML_STRING && r.depth <= 1) {
            LoadElement(store, r.type, c, at, element, 0);
            continue;
        }
        store.SetArray(r.depth);
        for (int e = 0; e < r.depth; ++e) {
            SQLValueStore &one = store.GetElement(e);
            if (e < stored) {
                LoadElement(one, r.type, c, at + static_cast<size_t>(e) * element, element, e);
            } else {
                one.SetType(r.type);
                one.SetNull();
            }
        }
    }
}

// Writes the failure's message as a failed read reports it and sets zdb_errno; -1.
int Fail(const char *sqlState, int native, const char *text, char *message, int size) {
    const int code = native != 0 ? native : 301;
    const char *shown = text != nullptr && text[0] != '\0' ? text : zdb_error_text(native);
    if (message != nullptr && size > 0) {
        if (native != 0)
            std::snprintf(message, static_cast<size_t>(size), "SQLState %s: %s (error %d)",
                          sqlState, shown, native);
        else
            std::snprintf(message, static_cast<size_t>(size), "SQLState %s: %s", sqlState, shown);
    }
    zdb_errno = code;
    return -1;
}

}  // namespace

int SQLRoleRowCondition(const char *tableName, const c_perm_entry *entry, const unsigned char *row,
                        char *message, int size) {
    if (entry == nullptr || entry->condition == nullptr || tableName == nullptr) return 0;
    const int language = get_data_language();
    const dd_table *dictionary = KnownTable(tableName);
    try {
        ParsedMap &map = Map();
        std::unique_ptr<Parsed> &slot = map[Key{entry, language}];
        if (slot == nullptr || slot->dictionary != dictionary || slot->table != tableName ||
            slot->text != entry->condition) {
            slot.reset();
            std::unique_ptr<Parsed> p(new Parsed());
            p->text = entry->condition;
            p->table = tableName;
            p->dictionary = dictionary;
            try {
                Build(*p, tableName, entry, language);
            } catch (const SQLException &e) {
                p->sqlState = e.SqlState();
                p->native = e.NativeError();
                p->message = e.MessageText().Text();
                p->condition.reset();
            }
            slot = std::move(p);
        }
        Parsed &p = *slot;
        if (!p.sqlState.empty())
            return Fail(p.sqlState.c_str(), p.native, p.message.c_str(), message, size);
        if (row == nullptr) return 0;
        try {
            Load(p, row);
            const int truth = p.condition->Evaluate();
            return truth == SQL_TRUE ? 1 : truth == SQL_FALSE ? 0 : 2;
        } catch (const SQLException &e) {
            return Fail(e.SqlState(), e.NativeError(), e.MessageText().Text(), message, size);
        }
    } catch (const std::bad_alloc &) {
        return Fail(SQL_STATE_OUT_OF_MEMORY, SQL_NATIVE_OUT_OF_MEMORY, SQLNoMoreMemoryText().Text(),
                    message, size);
    } catch (...) {
        // Nothing else is thrown by a parse or evaluation; the client's C code is not left by one.
        return Fail("QP999", 215, "Internal error deciding a role condition", message, size);
    }
}

void SQLRoleRowConditionsClear() {
    if (g_parsed != nullptr) g_parsed->clear();
}
