// The trace of the values delivered to host variables.
#include <cstdint>
#include <cstring>

#include "classic/run/qp_dump.h"
#include "rowstore/qp_trace.h"
#include "platform/al_bytes.h"

namespace {

// Bytes a value of `type` needs, 0 for texts (any length) and -1 for no known type.
int needed(int type) {
    switch (type) {
        case 0:
        case 6:
        case 14:
            return 0;
        case 1:
        case 11:
            return 1;
        case 2:
            return 2;
        case 3:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 4:
            return 4;
        case 5:
            return 8;
        default:
            return -1;
    }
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
    const auto *b = static_cast<const unsigned char *>(value);
    switch (type) {
        case 0:
            return;
        case 1:
        case 11:
            qp_trace(0, "%3d ", b[0]);
            return;
        case 2:
            qp_trace(0, "%5d ", al_get_be16_signed(b));
            return;
        case 4: {
            float f;
            std::memcpy(&f, b, sizeof f);
            qp_trace(0, "%-4.4f ", static_cast<double>(f));
            return;
        }
        case 5: {
            double d;
            std::memcpy(&d, b, sizeof d);
            qp_trace(0, "%-4.4f ", d);
            return;
        }
        case 6:
        case 14:
            qp_trace(0, "'%.*s' ", length, reinterpret_cast<const char *>(b));
            return;
        default:
            qp_trace(0, "%7d ", al_get_be32_signed(b));
            return;
    }
}
