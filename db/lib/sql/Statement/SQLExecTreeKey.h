// The key of a parsed statement's execution-tree cache: the values an execution tree depends on
// (retry variant, company numbers, data language).
#pragma once

#include <cstdint>

#include "db/lib/sql/include/Array.h"

class SQLExecTree;

class SQLExecTreeKey {
  public:
    // A new key: no retry variant, no company number (-1), no table company numbers, data
    // language 0, single-language (1), tree language not known yet (4).
    SQLExecTreeKey();

    // CRC-32 over retryValues and compnr (4 bytes each, little-endian), then dataLanguage only
    // when languageKind is 2, then each table company number in order.
    uint32_t Hash() const;
    // Whether this probe key finds the stored key: retry variant and company number equal; the
    // data languages equal when the probe is multi-language (languageKind 2) or either tree
    // depends on the data language (treeLanguage 2); the table company numbers equal position by
    // position over the probe's count.
    bool Matches(const SQLExecTreeKey &stored) const;

    int32_t retryValues;
    int32_t compnr;
    Array<int> tableCompnrs;
    int32_t dataLanguage;
    int32_t languageKind;
    int32_t treeLanguage;
};

// Hash, equality and ownership of the execution-tree cache (see Recycler.h).
struct SQLExecTreeCacheTraits {
    static uint32_t Hash(SQLExecTreeKey *key) { return key->Hash(); }
    // A probe that finds a stored key takes over its tree language: the tree taken with it
    // depends on the data language as its build found, and a later comparison must know that.
    static bool Equal(SQLExecTreeKey *probe, SQLExecTreeKey *stored) {
        if (!probe->Matches(*stored)) return false;
        probe->treeLanguage = stored->treeLanguage;
        return true;
    }
    static void DestroyKey(SQLExecTreeKey *key) { delete key; }
    // Through the tree's deleting destructor.
    static void DestroyValue(SQLExecTree *tree);
};
