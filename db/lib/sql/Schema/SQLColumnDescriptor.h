// The description of one column of a table schema, a row source's output or a statement's result:
// name, value type, declared length, multibyte flag, kind, nullability and array depth. The
// statement interface chooses the host form of a result column from its type, length and depth.
//
// Descriptors are plain values copied into arrays. The name is either borrowed from a longer-lived
// owner (a dictionary record, a parse tree) or owned: allocated by SQLStrDup (new[]) and freed by
// the descriptor. A copy of a descriptor that owns its name owns a duplicate of it.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/Array.h"

class SQLTraceStream;

class SQLColumnDescriptor {
  public:
    enum Nullability { kNotNullable = 1, kNullable = 2 };
    // Kinds set by the builder: schemas use 1; kind 2 prints as "(Exec fixed)", 3 as "(VAR)".
    enum { kSchemaKind = 1, kExecFixedKind = 2, kVariableKind = 3 };

    // No name, type 0, length 0, depth 1, kind 1, not nullable.
    SQLColumnDescriptor();
    // Length 0, depth 1, not multibyte, kind 1; the name is borrowed.
    SQLColumnDescriptor(const char *name, int type, int nullability);
    // The name is borrowed.
    SQLColumnDescriptor(const char *name, int type, int length, int multibyte, int kind,
                        int nullability, int depth);
    // The descriptor takes ownership of `ownedName` (allocated with new[], e.g. by SQLStrDup).
    SQLColumnDescriptor(char *ownedName, int type, int length, int multibyte, int kind,
                        int nullability, int depth, bool takeOwnership);
    SQLColumnDescriptor(const SQLColumnDescriptor &other);
    SQLColumnDescriptor &operator=(const SQLColumnDescriptor &other);
    ~SQLColumnDescriptor();

    const char *GetName() const { return name_; }
    int GetType() const { return type_; }
    int GetLength() const { return length_; }
    int GetDepth() const { return depth_; }
    int IsMultibyte() const { return multibyte_; }
    int GetKind() const { return kind_; }
    int GetNullability() const { return nullability_; }
    int IsNullable() const { return nullability_ == kNullable; }
    int OwnsName() const { return ownsName_; }

    // Writes the trace form when the trace flags are not 0 (no line end).
    void Print() const;

  private:
    int32_t type_;
    int32_t length_;
    int32_t depth_;
    const char *name_;
    int32_t multibyte_;
    int32_t kind_;
    int32_t nullability_;
    int32_t ownsName_;
};

// The trace form: ColumnDescriptor("<name>",<type name>[(MB)][(Exec fixed)|(VAR)],length=<n>,
// depth=<n>[,nullable]).
SQLTraceStream &operator<<(SQLTraceStream &trace, const SQLColumnDescriptor &descriptor);

// Destroys the descriptors from index `count` to the end (freeing owned names) and leaves `count`
// of them. A count at or above the current count changes nothing.
void TruncateColumnDescriptors(Array<SQLColumnDescriptor> &descriptors, int count);
