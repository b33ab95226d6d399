// The parsed, name-resolved and checked form of one statement text: the statement cache's value.
// It keeps the parse info, the validated logical tree and a small cache of execution trees built
// from the tree for different company numbers, data languages and retry variants.
#pragma once

#include <cstdint>

#include "db/lib/sql/Statement/Recycler.h"
#include "db/lib/sql/Statement/SQLExecTreeKey.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"

class SQLExecTree;
class SQLVTNode;

typedef Recycler<SQLExecTreeKey *, SQLExecTree *, SQLExecTreeCacheTraits> SQLExecTreeCache;

// Capacity of every parsed statement's execution-tree cache (13 buckets).
constexpr int kSQLExecTreeCacheCapacity = 5;

class SQLParsedStatement {
  public:
    // An empty form made by statement `creatorId` for the parse-mode word `mode`: no tree, an
    // empty parse info and an empty execution-tree cache.
    SQLParsedStatement(int creatorId, int mode);
    SQLParsedStatement(const SQLParsedStatement &) = delete;
    SQLParsedStatement &operator=(const SQLParsedStatement &) = delete;
    // Deletes the tree, every cached execution tree with its key, and the parse info.
    ~SQLParsedStatement();

    // The cached execution tree for `key` (the caller owns it from then on), or null when there
    // is none. The key stays the caller's.
    SQLExecTree *TakeExecTree(SQLExecTreeKey *key);
    // Puts tree and key into the execution-tree cache, which owns both from the call on.
    void PutExecTree(SQLExecTree *tree, SQLExecTreeKey *key);

    int32_t creatorId;
    int32_t mode;
    SQLParseInfo parseInfo;
    SQLVTNode *tree;  // owned; null once deleted after a build
    int32_t multiLanguage;
    SQLExecTreeCache execTrees;
};
