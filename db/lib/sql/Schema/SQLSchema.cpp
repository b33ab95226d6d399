#include "db/lib/sql/Schema/SQLSchema.h"

#include <cstring>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/Hash.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"

namespace {

// The record-time column given to tables whose dictionary has none: a UTC time of 4 bytes named
// "rcd_utc", shared by all their schemas.
dd_column g_recordTimeColumn;

dd_column *SharedRecordTimeColumn() {
    dd_column &c = g_recordTimeColumn;
    c.domain = nullptr;
    c.offset = 0;
    c.size = 4;
    c.depth = 1;
    c.type = DD_TYPE_UTC;
    c.flags_low = 0;
    c.flags = 0;
    std::memset(c.full_name, 0, sizeof c.full_name);
    std::memcpy(c.full_name, "abxyz123.rcd_utc", sizeof "abxyz123.rcd_utc");
    return &c;
}

// The column name: the part of the full name after the point.
const char *ColumnName(const dd_column *column) {
    const char *point = std::strchr(column->full_name, '.');
    return point != nullptr ? point + 1 : column->full_name;
}

int SqlTypeOf(int ddType) {
    switch (dd_type_info(ddType).kind) {
        case DdValueKind::integer:
            return ZSQL_INTEGER;
        case DdValueKind::real:
            return ZSQL_REAL;
        case DdValueKind::text:
            return ZSQL_STRING;
        case DdValueKind::date:
            return ZSQL_DATE;
        case DdValueKind::timestamp:
            return ZSQL_TIMESTAMP;
        case DdValueKind::raw:
            return ZSQL_RAW;
        case DdValueKind::none:
            break;
    }
    SQL_INTERNAL_ERROR("Unexpected type %d", ddType);
}

// Whether a stored column is a column of the SQL view of its table.
bool IsSqlColumn(const dd_table *table, const dd_column *column) {
    if ((column->flags & DD_COL_KEY) || column->type == DD_TYPE_COMBINED) return false;
    if (column == table->refcnt_update_column || column == table->refcnt_delete_column)
        return false;
    const char *name = ColumnName(column);
    return std::strcmp(name, "_compnr") != 0 && std::strcmp(name, "_dlock") != 0;
}

bool IsPseudoColumn(const dd_column *column) {
    return (column->flags & DD_COL_KEY) || column->type == DD_TYPE_COMBINED;
}

typedef Hash<String, SQLSchemaPtr> SchemaCache;
SchemaCache *g_cache = nullptr;

void DestroyCache() {
    delete g_cache;
    g_cache = nullptr;
}

}  // namespace

SQLSchema::SQLSchema(const char *tableName)
    : columnCount_(0),
      descriptors_(nullptr),
      ddColumns_(nullptr),
      ownRecordTime_(0),
      pseudoCount_(0),
      pseudo_(nullptr) {
    try {
        Build(tableName);
    } catch (...) {
        Release();
        throw;
    }
}

SQLSchema::SQLSchema(const char *, int)
    : columnCount_(0),
      descriptors_(nullptr),
      ddColumns_(nullptr),
      ownRecordTime_(0),
      pseudoCount_(0),
      pseudo_(nullptr) {
    SQL_INTERNAL_ERROR("SQLSchema::SQLSchema(TableName,Compnr) not implemented in client code");
}

SQLSchema::~SQLSchema() {
    Release();
}

void SQLSchema::Release() {
    delete[] descriptors_;
    descriptors_ = nullptr;
    delete[] ddColumns_;
    ddColumns_ = nullptr;
    delete[] pseudo_;
    pseudo_ = nullptr;
    columnCount_ = pseudoCount_ = 0;
    indexedKeys_.clear();
}

void SQLSchema::Build(const char *tableName) {
    dd_table *table = ddtable(tableName);
    if (table == nullptr) throw SQLSchemaExNotExists();

    // The stored columns in row order; the SQL columns among them, plus room for the shared
    // record-time column.
    int total = table->column_count > 0 ? table->column_count : 0;
    dd_column **sorted = new dd_column *[total + 1];
    try {
        dd_sorted_columns(sorted, table);
        ddColumns_ = new const dd_column *[total + 1];
        for (int i = 0; i < total && sorted[i] != nullptr; ++i)
            if (IsSqlColumn(table, sorted[i])) ddColumns_[columnCount_++] = sorted[i];
    } catch (...) {
        delete[] sorted;
        throw;
    }
    delete[] sorted;

    if (table->rcd_utc_column == nullptr) {
        ddColumns_[columnCount_++] = SharedRecordTimeColumn();
        ownRecordTime_ = 0;
    } else {
        ownRecordTime_ = 1;
    }

    descriptors_ = new SQLColumnDescriptor[columnCount_];
    for (int i = 0; i < columnCount_; ++i) {
        const dd_column *c = ddColumns_[i];
        int depth = c->depth > 0 ? c->depth : 1;
        int length = c->size / depth;
        int type = SqlTypeOf(c->type);
        if (c->flags & DD_COL_MULTILANG) {
            type = ZSQL_ML_STRING;
            length -= 1;  // the status byte
            depth = SQLDataLanguageCount();
        }
        descriptors_[i] = SQLColumnDescriptor(
            ColumnName(c), type, length, c->type == DD_TYPE_MBSTRING ? 1 : 0,
            SQLColumnDescriptor::kSchemaKind, SQLColumnDescriptor::kNotNullable, depth);
    }

    for (int i = 0; i < table->column_count; ++i)
        if (IsPseudoColumn(&table->columns[i])) ++pseudoCount_;
    pseudo_ = new PseudoColumn[pseudoCount_];
    int p = 0;
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *c = &table->columns[i];
        if (!IsPseudoColumn(c)) continue;
        PseudoColumn &entry = pseudo_[p++];
        entry.name = ColumnName(c);
        for (dd_column **child = c->children; child != nullptr && *child != nullptr; ++child)
            for (int k = 0; k < columnCount_; ++k)
                if (ddColumns_[k] == *child) {
                    entry.members.Append(k);
                    break;
                }
    }

    for (int i = 0; i < table->key_count; ++i) {
        const dd_key &key = table->keys[i];
        if (!key.active) continue;
        IndexedKey indexed{{}, key.duplicates == 0};
        // The stored columns of the key's parts (a combined part's leaves), each as an SQL column.
        std::vector<const dd_column *> stored;
        for (dd_column **part = key.parts; part != nullptr && *part != nullptr; ++part) {
            if ((*part)->type != DD_TYPE_COMBINED) {
                stored.push_back(*part);
                continue;
            }
            for (dd_column **leaf = (*part)->children; leaf != nullptr && *leaf != nullptr; ++leaf)
                stored.push_back(*leaf);
        }
        for (const dd_column *column : stored) {
            int found = -1;
            for (int k = 0; k < columnCount_ && found < 0; ++k)
                if (ddColumns_[k] == column) found = k;
            if (found < 0) {
                indexed.columns.clear();
                break;
            }
            indexed.columns.push_back(found);
        }
        if (!indexed.columns.empty()) indexedKeys_.push_back(std::move(indexed));
    }
}

int SQLSchema::FindColumn(const char *name) const {
    if (name == nullptr) return -1;
    for (int i = 0; i < columnCount_; ++i)
        if (std::strcmp(descriptors_[i].GetName(), name) == 0) return i;
    return -1;
}

intList *SQLSchema::FindPseudoColumn(const char *name) const {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < pseudoCount_; ++i)
        if (std::strcmp(pseudo_[i].name, name) == 0) return &pseudo_[i].members;
    return nullptr;
}

void SQLSchema::GetDBSBaseColumn() const {
    SQL_INTERNAL_ERROR("SQLSchema::GetDBSBaseColumn not implemented in client code");
}

void SQLSchema::GetDBSDD() const {
    SQL_INTERNAL_ERROR("SQLSchema::GetDBSDD not implemented in client code");
}

void SQLSchema::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "Schema(" << SQLIndent << SQLEndLine;
    for (int i = 0; i < columnCount_; ++i) trace << i << ": " << descriptors_[i] << SQLEndLine;
    for (int i = 0; i < pseudoCount_; ++i) {
        trace << "PseudoCol("
              << "\"" << pseudo_[i].name << "\", ColIds: ";
        intList &members = pseudo_[i].members;
        for (int more = members.First(); more; more = members.Next())
            trace << *members.Current() << " ";
        trace << ")" << SQLEndLine;
    }
    trace << SQLUnindent << ")" << SQLEndLine;
}

void SQLSchema::ForgetAll() {
    DestroyCache();
}

SQLSchemaPtr SQLSchema::Lookup(const String &tableName) {
    if (g_cache == nullptr) {
        g_cache = new SchemaCache(200);
        SQLRegisterUnloadStep(SQL_UNLOAD_SCHEMA_REGISTRY, DestroyCache);
    }
    try {
        return *g_cache->Find(tableName);
    } catch (const HashExNotExists &) {
    }
    SQLSchemaPtr schema;
    schema.New(new SQLSchema(tableName.Text()));
    g_cache->Insert(tableName, schema);
    return schema;
}
