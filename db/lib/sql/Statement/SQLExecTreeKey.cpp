#include "db/lib/sql/Statement/SQLExecTreeKey.h"

#include "platform/al_crc32.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"

namespace {

// Appends the little-endian bytes of `value`.
void PutInt(unsigned char *bytes, int &length, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[length++] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

SQLExecTreeKey::SQLExecTreeKey()
    : retryValues(0),
      compnr(-1),
      tableCompnrs(10),
      dataLanguage(0),
      languageKind(1),
      treeLanguage(4) {}

uint32_t SQLExecTreeKey::Hash() const {
    // Small keys (the usual case) hash from the stack.
    unsigned char small[64];
    const int size = 4 * (3 + tableCompnrs.Count());
    unsigned char *bytes = size <= static_cast<int>(sizeof small) ? small : new unsigned char[size];
    int length = 0;
    PutInt(bytes, length, retryValues);
    PutInt(bytes, length, compnr);
    if (languageKind == 2) PutInt(bytes, length, dataLanguage);
    for (int i = 0; i < tableCompnrs.Count(); ++i) PutInt(bytes, length, tableCompnrs[i]);
    const uint32_t crc = al_crc32(bytes, static_cast<size_t>(length));
    if (bytes != small) delete[] bytes;
    return crc;
}

bool SQLExecTreeKey::Matches(const SQLExecTreeKey &stored) const {
    if (retryValues != stored.retryValues || compnr != stored.compnr) return false;
    if (languageKind == 2 && dataLanguage != stored.dataLanguage) return false;
    // Both keys come from the same parse info, so the stored key has at least as many entries;
    // a shorter stored key never matches rather than being read beyond its end.
    if (stored.tableCompnrs.Count() < tableCompnrs.Count()) return false;
    for (int i = 0; i < tableCompnrs.Count(); ++i)
        if (tableCompnrs[i] != stored.tableCompnrs[i]) return false;
    if ((treeLanguage == 2 || stored.treeLanguage == 2) && dataLanguage != stored.dataLanguage)
        return false;
    return true;
}

void SQLExecTreeCacheTraits::DestroyValue(SQLExecTree *tree) {
    delete tree;
}
