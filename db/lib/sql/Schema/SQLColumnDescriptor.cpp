/*
 * Implements copying, release and trace output of a column descriptor. The ownsName_ flag governs
 * the name: when set, a copy duplicates the string and the destructor frees it; when clear, only
 * the pointer is copied, so the name's real owner must outlive every copy. The flag is copied
 * along with the name, so source and copy always agree on how to release it.
 */
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLColumnDescriptor::SQLColumnDescriptor()
    : type_(0),
      length_(0),
      depth_(1),
      name_(nullptr),
      multibyte_(0),
      kind_(kSchemaKind),
      nullability_(kNotNullable),
      ownsName_(0) {}

// Nullability is stored unchecked; IsNullable is true for kNullable alone, so any other value
// counts as not nullable.
SQLColumnDescriptor::SQLColumnDescriptor(const char *name, int type, int nullability)
    : type_(type),
      length_(0),
      depth_(1),
      name_(name),
      multibyte_(0),
      kind_(kSchemaKind),
      nullability_(nullability),
      ownsName_(0) {}

SQLColumnDescriptor::SQLColumnDescriptor(const char *name, int type, int length, int multibyte,
                                         int kind, int nullability, int depth)
    : type_(type),
      length_(length),
      depth_(depth),
      name_(name),
      multibyte_(multibyte),
      kind_(kind),
      nullability_(nullability),
      ownsName_(0) {}

// The flag is set only for a non-null name, so copying never passes null to SQLStrDup. With
// takeOwnership false the name stays the caller's to free.
SQLColumnDescriptor::SQLColumnDescriptor(char *ownedName, int type, int length, int multibyte,
                                         int kind, int nullability, int depth, bool takeOwnership)
    : type_(type),
      length_(length),
      depth_(depth),
      name_(ownedName),
      multibyte_(multibyte),
      kind_(kind),
      nullability_(nullability),
      ownsName_(takeOwnership && ownedName != nullptr) {}

SQLColumnDescriptor::SQLColumnDescriptor(const SQLColumnDescriptor &other)
    : type_(other.type_),
      length_(other.length_),
      depth_(other.depth_),
      name_(other.ownsName_ ? SQLStrDup(other.name_) : other.name_),
      multibyte_(other.multibyte_),
      kind_(other.kind_),
      nullability_(other.nullability_),
      ownsName_(other.ownsName_) {}

SQLColumnDescriptor &SQLColumnDescriptor::operator=(const SQLColumnDescriptor &other) {
    if (this == &other) return *this;
    // The duplicate is made first: should it fail, the target is unchanged.
    const char *name = other.ownsName_ ? SQLStrDup(other.name_) : other.name_;
    // Needs the old pointer and the old flag, so it must run before both are overwritten below.
    if (ownsName_) delete[] name_;
    type_ = other.type_;
    length_ = other.length_;
    depth_ = other.depth_;
    name_ = name;
    multibyte_ = other.multibyte_;
    kind_ = other.kind_;
    nullability_ = other.nullability_;
    ownsName_ = other.ownsName_;
    return *this;
}

SQLColumnDescriptor::~SQLColumnDescriptor() {
    if (ownsName_) delete[] name_;
}

void SQLColumnDescriptor::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() != 0) trace << *this;
}

SQLTraceStream &operator<<(SQLTraceStream &trace, const SQLColumnDescriptor &d) {
    // Returns the stream untouched, so a longer chain of << still works with tracing off.
    if (trace.Flags() == 0) return trace;
    trace << "ColumnDescriptor("
          << "\"" << d.GetName() << "\",";
    trace.WriteValueType(d.GetType());
    if (d.IsMultibyte()) trace << "(MB)";
    // Other kinds, kSchemaKind among them, add no suffix.
    if (d.GetKind() == SQLColumnDescriptor::kExecFixedKind)
        trace << "(Exec fixed)";
    else if (d.GetKind() == SQLColumnDescriptor::kVariableKind)
        trace << "(VAR)";
    trace << ",length=" << d.GetLength() << ",depth=" << d.GetDepth();
    if (d.IsNullable()) trace << ",nullable";
    return trace << ")";
}

// With five descriptors and a count of 2, indexes 2 to 4 are destroyed.
void TruncateColumnDescriptors(Array<SQLColumnDescriptor> &descriptors, int count) {
    descriptors.Truncate(count);
}
