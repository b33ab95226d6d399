// The trace of the values delivered to host variables.
#include <cstdint>
#include <cstring>

#include "classic/run/qp_dump.h"
#include "dbclient/dd_value_kinds.h"
#include "rowstore/qp_trace.h"
#include "platform/al_bytes.h"

namespace {

// Bytes a value of `type` needs, 0 for texts (any length) and for no value (type 0), -1 for a type
// that has no trace form.
int needed(int type) {
    if (type == DD_TYPE_UNKNOWN) return 0;
    const DdTypeInfo &info = dd_type_info(type);
    if (info.kind == DdValueKind::text) return 0;
    if (info.whole_number() || info.kind == DdValueKind::real) return info.width;
    return -1;
}

}  // namespace

void put_extvar(int type, const void *value, int length) {
    const int need = needed(type);
    if (need < 0) {
        qp_trace(0, "Illegal type %d in put_extvar\n", type);
        return;
    }
    if (length < need || (value == nullptr && type != 0)) {
        qp_trace(0, "Illegal length %d for type %d in put_extvar\n", length, type);
        return;
    }
    if (type == DD_TYPE_UNKNOWN) return;
    const auto *b = static_cast<const unsigned char *>(value);
    const DdTypeInfo &info = dd_type_info(type);
    if (info.kind == DdValueKind::text) {
        qp_trace(0, "'%.*s' ", length, reinterpret_cast<const char *>(b));
    } else if (info.kind == DdValueKind::real) {
        qp_trace(0, "%-4.4f ", dd_real_at(b, info.width));
    } else if (info.width == 1) {
        qp_trace(0, "%3d ", b[0]);
    } else if (info.width == 2) {
        qp_trace(0, "%5d ", al_get_be16_signed(b));
    } else {
        qp_trace(0, "%7d ", al_get_be32_signed(b));
    }
}
