/*
 * Walks through the steps of a view message on the wire, each a code byte followed by data whose
 * layout depends on the code, until the end mark is met. Only the ids of the break and close lists
 * are kept, along with a flag that other steps were present; the rest is read or skipped so that
 * the input stands right behind the message. No step carries its total length, so each layout has
 * to be known exactly. The table count of one step sizes a later hint, which makes the order of
 * steps matter.
 */
#include "servers/driver/driver_messages.h"

#include "servers/driver/driver_codes.h"

namespace driver {

namespace {

// ---- DBV messages ----

constexpr uint8_t kTables = 170, kOutCols = 171, kInCols = 172, kWhere = 173, kHaving = 174,
                  kHostVar = 175, kOrderBy = 176, kGroupBy = 177, kEndQuery = 178, kQueryTbl = 179,
                  kMapInOut = 181, kSubqVar = 182, kQid = 183, kUpdateSpec = 184, kRdsFull = 185,
                  kHints = 186;
constexpr uint8_t kSelStatement = 200, kHvars = 201, kSendInCols = 202, kSendFetch = 203,
                  kBreak = 204, kClose = 205, kEndMsg = 206, kCompnr = 207, kNrRows = 208,
                  kPrepared = 209, kSubqResult = 210, kAllowedCompnrs = 211, kDelStatement = 212,
                  kUpdStatement = 213, kExecStep = 214, kTimeout = 215;

// Bounds for lengths and counts taken from the input. For row stores and id lists the bound itself
// still passes: a list of 65536 ids is read, one of 65537 refused.
constexpr uint32_t kStoreMax = 1u << 30;
constexpr size_t kTextMax = 65536;
constexpr uint32_t kListMax = 1u << 16;

// A row store in its stream form: the byte count; when not 0 the row count and the bytes.
bool skip_store(Wire &w) {
    uint32_t bytes = 0, rows = 0;
    if (!w.get_u32(&bytes)) return false;
    // An empty store ends here, without a row count: it takes 4 bytes in all, while a store of 10
    // bytes takes 4 + 4 + 10 = 18.
    if (bytes == 0) return true;
    if (bytes > kStoreMax) return w.refuse("row store too large");
    return w.get_u32(&rows) && w.skip(bytes);
}

// A value of the host-variable and subquery steps.
bool skip_value(Wire &w) {
    uint8_t kind = 0, b = 0;
    uint16_t size = 0;
    uint32_t v = 0;
    std::string text;
    if (!w.get_u8(&kind)) return false;
    switch (kind) {
        case 33:
            return w.get_str(&text, kTextMax);
        case 34:
            return w.get_u32(&v);
        case 35:
            // Ten bytes in all: eight skipped together, then two single ones.
            return w.skip(8) && w.get_u8(&b) && w.get_u8(&b);
        case 36:
            // Seven bytes come before the store, so this kind takes 11 bytes when its store is
            // empty.
            return w.get_u8(&b) && w.get_u16(&size) && w.get_u32(&v) && skip_store(w);
        default:
            return w.refuse("unknown value kind " + std::to_string(kind));
    }
}

// Appends to the ids already there, so a list step that occurs twice in a message adds up. When
// the input ends midway, the ids read so far stay in the vector.
bool skip_list(Wire &w, std::vector<uint32_t> *ids) {
    uint32_t n = 0;
    if (!w.get_u32(&n)) return false;
    // Checked before the loop, so that an absurd count cannot make the vector grow with it.
    if (n > kListMax) return w.refuse("view list too long");
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (!w.get_u32(&id)) return false;
        ids->push_back(id);
    }
    return true;
}

// `tables` is the count from the message's table step, needed because hint kind 6 holds one byte
// per table without a count of its own.
bool skip_hints(Wire &w, unsigned tables) {
    uint8_t kinds = 0;
    if (!w.get_u8(&kinds)) return false;
    for (unsigned k = 0; k < kinds; ++k) {
        uint8_t kind = 0, b = 0;
        uint32_t v = 0;
        std::string text;
        if (!w.get_u8(&kind)) return false;
        switch (kind) {
            case 0:  // index hints, ended by a 0 position
                for (;;) {
                    uint8_t position = 0, n = 0;
                    if (!w.get_u8(&position)) return false;
                    // Leaves only the inner loop. The bytes 1, 5, 2, x, y, 0 are one hint at
                    // position 1 with two bytes of data, then the end.
                    if (position == 0) break;
                    if (!w.get_u8(&b) || !w.get_u8(&n) || !w.skip(n)) return false;
                }
                break;
            case 1:
            case 3:
                if (!w.get_u32(&v)) return false;
                break;
            case 2:
            case 4:
                if (!w.get_u8(&b)) return false;
                break;
            case 5:
                if (!w.get_str(&text, kTextMax)) return false;
                break;
            case 6:
                if (!w.skip(tables)) return false;
                break;
            case 7:
                // Nothing follows this kind.
                break;
            default:
                return w.refuse("unknown hint kind " + std::to_string(kind));
        }
    }
    return true;
}

}  // namespace

// The message is not cleared first: ids are added to what the caller's object holds.
bool read_dbv_message(Wire &w, DbvMessage *m) {
    // Lives across the steps for the hints; it is 0 until a table step has been read, and a later
    // table step replaces it.
    unsigned tables = 0;
    for (;;) {
        uint8_t code = 0, b = 0;
        uint16_t n16 = 0, v16 = 0;
        uint32_t v32 = 0;
        std::string text;
        if (!w.get_u8(&code)) return false;
        // Set before the step's data is read, so it holds even when that step then fails or is
        // refused.
        if (code != kBreak && code != kClose && code != kEndMsg) m->view_part = true;
        switch (code) {
            case kBreak:
                if (!skip_list(w, &m->breaks)) return false;
                break;
            case kClose:
                if (!skip_list(w, &m->closes)) return false;
                break;
            case kEndMsg:
                // The only successful way out; input that ends before the mark gives false.
                return true;
            case kSelStatement:
            case kDelStatement:
            case kUpdStatement:
            case kPrepared:
            case kSendFetch:
            case kExecStep:
            case kEndQuery:
                // These steps are the code byte alone.
                break;
            case kTables:
                if (!w.get_u16(&v16) || !w.get_u8(&b)) return false;
                tables = b;
                // Nine bytes per table: 3 tables skip 27.
                if (!w.skip(9u * b)) return false;
                break;
            case kOutCols:
                if (!w.get_u16(&n16)) return false;
                for (unsigned i = 0; i < n16; ++i) {
                    // The text has a varying length, so these columns are passed one at a time,
                    // unlike the fixed 7 bytes of an input column.
                    if (!w.skip(2) || !w.get_str(&text, kTextMax) || !w.skip(2 + 1 + 2 + 2))
                        return false;
                }
                break;
            case kInCols:
                if (!w.get_u16(&n16) || !w.skip(7u * n16)) return false;
                break;
            case kMapInOut:
                if (!w.get_u16(&n16) || !w.skip(4u * n16)) return false;
                break;
            case kHostVar:
            case kSubqVar:
                if (!w.get_u8(&b)) return false;
                break;
            case kRdsFull:
            case kQid:
            case kNrRows:
            case kTimeout:
                if (!w.get_u32(&v32)) return false;
                break;
            case kQueryTbl:
                if (!w.get_u8(&b) || !w.skip(b)) return false;
                break;
            case kGroupBy:
                if (!w.get_u8(&b) || !w.skip(2u * b)) return false;
                break;
            case kOrderBy:
                if (!w.get_u8(&b) || !w.skip(3u * b)) return false;
                break;
            case kHints:
                if (!skip_hints(w, tables)) return false;
                break;
            case kCompnr:
                if (!w.get_u16(&v16)) return false;
                break;
            case kHvars:
            case kSubqResult:
                if (!w.get_u8(&b)) return false;
                for (unsigned i = 0; i < b; ++i) {
                    uint8_t index = 0;
                    if (!w.get_u8(&index) || !skip_value(w)) return false;
                }
                break;
            case kSendInCols:
                if (!skip_store(w)) return false;
                break;
            case kAllowedCompnrs:
                if (!w.get_u16(&n16) || !w.skip(2u * n16)) return false;
                break;
            case kWhere:
            case kHaving:
            case kUpdateSpec:
                // Refused rather than skipped: without reading the expressions there is no telling
                // where the step ends.
                return w.refuse("classic conditions and update values are not read by this driver");
            default:
                return w.refuse("unknown DBV code " + std::to_string(code));
        }
    }
}

}  // namespace driver
