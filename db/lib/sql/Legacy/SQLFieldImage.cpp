// Value images of typed values.
#include "db/lib/sql/Legacy/SQLFieldImage.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/dd_value_kinds.h"
#include "platform/al_bytes.h"
#include "platform/al_user.h"
#include "zdb_numbers.h"

namespace {

constexpr double kFloatLimit = 9.999999999999e31;
constexpr int kMaxLanguageIndex = 63;
// The host type of a multi-language text: its image ends in a language byte.
constexpr int kMultiLanguageHostType = 17;

// The process-wide image buffer. While `fresh` is set its content is no longer wanted, so growing
// it needs no copy.
class ImageBuffer {
  public:
    ~ImageBuffer() { delete[] block_; }

    void BeginConversion() {
        if (block_ == nullptr) {
            block_ = new unsigned char[kInitialSize];
            size_ = kInitialSize;
        }
        fresh_ = true;
    }

    // Room for `count` bytes at `offset`; returns where they go.
    unsigned char *Reserve(int64_t offset, int64_t count) {
        const int64_t need = offset + (count > 0 ? count : 0);
        if (need > INT_MAX) SQLOutOfMemory();
        if (need > size_) {
            auto *grown = new unsigned char[need];
            if (!fresh_) std::memcpy(grown, block_, size_);
            delete[] block_;
            block_ = grown;
            size_ = static_cast<int>(need);
        }
        fresh_ = false;
        return block_ + offset;
    }

    unsigned char *Start() { return block_; }

  private:
    static constexpr int kInitialSize = 64;
    unsigned char *block_ = nullptr;
    int size_ = 0;
    bool fresh_ = true;
};

ImageBuffer g_buffer;

int64_t IntegerOf(const SQLValueStore &v) {
    switch (v.GetType()) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            return v.GetInteger();
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            return v.GetTimestamp();
        case ZSQL_REAL: {
            const double r = v.GetReal();
            // Beyond 64 bits (or NaN) the value is out of every integer field's range.
            if (!(r > -9.2e18 && r < 9.2e18)) return INT64_MIN;
            return static_cast<int64_t>(r);
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", v.GetType());
    }
}

double RealOf(const SQLValueStore &v) {
    return v.GetType() == ZSQL_REAL ? v.GetReal() : static_cast<double>(IntegerOf(v));
}

[[noreturn]] void LanguageNotAvailable(const char *code) {
    String message("MLV constraint: lang ");
    message += String(code, 3);
    message += " not available";
    throw SQLException("23000", 205, message);
}

// The language byte of element `index` of a multi-language value in `code`.
unsigned char LanguageByte(const char *code, int index) {
    if (std::memcmp(code, "   ", 3) == 0) {
        if (index > kMaxLanguageIndex) LanguageNotAvailable(code);
        return static_cast<unsigned char>(0xC0 | index);
    }
    if (std::memcmp(code, "und", 3) == 0) return 0x7F;
    char language[4] = {code[0], code[1], code[2], '\0'};
    const int languageIndex = data_language_index(language);
    if (languageIndex < 0 || languageIndex > kMaxLanguageIndex) LanguageNotAvailable(code);
    return static_cast<unsigned char>(0x40 | languageIndex);
}

// Writes the image of one element at `offset`; returns its length.
int64_t ElementImage(int hostType, int hostLength, const SQLValueStore *element, int index,
                     int64_t offset) {
    const bool null = element == nullptr || element->NullFlag();
    const int64_t g = hostLength < 0 ? 0 : hostLength;
    const DdTypeInfo &info = dd_type_info(hostType);
    if (info.whole_number()) {
        unsigned char *out = g_buffer.Reserve(offset, info.width);
        const int64_t v = null ? 0 : IntegerOf(*element);
        // One byte holds 0 to 255, two and four bytes a signed number: a value beyond the field
        // (a timestamp or a real of more bits) does not fit, where its low bits would be another
        // value.
        const int64_t lowest = info.width == 1 ? 0 : info.width == 2 ? INT16_MIN : INT32_MIN;
        const int64_t highest = info.width == 1   ? UINT8_MAX
                                : info.width == 2 ? INT16_MAX
                                                  : INT32_MAX;
        if (v < lowest || v > highest) throw SQLException("22003");
        dd_put_whole_number(out, info.width, static_cast<uint32_t>(v));
        return info.width;
    }
    if (info.kind == DdValueKind::real) {
        unsigned char *out = g_buffer.Reserve(offset, info.width);
        const double v = null ? 0.0 : RealOf(*element);
        if (info.width == 4) {
            if (std::fabs(v) > kFloatLimit) throw SQLException("22003");
            float_in(v, out);
        } else {
            double_in(v, out);
        }
        return info.width;
    }
    switch (hostType == kMultiLanguageHostType ? DdValueKind::text : info.kind) {
        case DdValueKind::text: {
            const bool ml = hostType == kMultiLanguageHostType;
            const char *text = "";
            int64_t length = 0;
            const char *language = "und";
            if (!null) {
                const int type = element->GetType();
                if (type != ZSQL_STRING && type != ZSQL_ML_STRING)
                    SQL_INTERNAL_ERROR("Unexpected type %d", type);
                text = element->GetString();
                length = element->GetLength();
                if (type == ZSQL_ML_STRING && std::strlen(element->GetLanguage()) == 3)
                    language = element->GetLanguage();
            }
            int64_t width = length;
            if (g > 0 && length > g) {
                for (int64_t i = g; i < length; ++i)
                    if (text[i] != ' ') throw SQLException("22001");
                width = g;
            } else if (length < g) {
                width = g;
            }
            const unsigned char languageByte = ml ? LanguageByte(language, index) : 0;
            unsigned char *out = g_buffer.Reserve(offset, width + (ml ? 1 : 0));
            const int64_t copied = length < width ? length : width;
            if (copied > 0) std::memcpy(out, text, copied);
            std::memset(out + copied, ' ', width - copied);
            if (ml) out[width] = languageByte;
            return width + (ml ? 1 : 0);
        }
        case DdValueKind::raw: {
            if (null) {
                unsigned char *out = g_buffer.Reserve(offset, g);
                std::memset(out, 0, g);
                return g;
            }
            if (element->GetType() != ZSQL_RAW)
                SQL_INTERNAL_ERROR("Unexpected type %d", element->GetType());
            const int64_t length = element->GetLength();
            if (g > 0 && length > g) throw SQLException("22001");
            if (length < g) throw SQLException("22026");
            unsigned char *out = g_buffer.Reserve(offset, length);
            if (length > 0) std::memcpy(out, element->GetRaw(), length);
            return length;
        }
        default:
            return 0;
    }
}

}  // namespace

void ValueStoreToFieldImage(int hostType, int hostLength, int depth, const SQLValueStore &store,
                            int offset, unsigned char **image, int *imageLength) {
    if (offset < 0) SQL_INTERNAL_ERROR("Invalid image offset %d", offset);
    g_buffer.BeginConversion();
    if (hostLength != -1 && depth > 0) {
        const int64_t each =
            static_cast<int64_t>(hostLength) + (hostType == kMultiLanguageHostType ? 1 : 0);
        if (each > 0) g_buffer.Reserve(offset, static_cast<int64_t>(depth) * each);
    }
    int64_t at = offset;
    for (int i = 0; i < depth; ++i) {
        const SQLValueStore *element = i == 0 ? &store : nullptr;
        if (store.IsArray()) element = i < store.GetCount() ? &store.GetElement(i) : nullptr;
        at += ElementImage(hostType, hostLength, element, i, at);
        if (at > INT_MAX) SQLOutOfMemory();
    }
    *image = g_buffer.Start();
    *imageLength = static_cast<int>(at - offset);
}
