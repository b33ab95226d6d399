#include "db/lib/sql/Statement/SQLParsedStatement.h"

#include "db/lib/sql/VTNode/SQLVTNode.h"

SQLParsedStatement::SQLParsedStatement(int creator, int parseMode)
    : creatorId(creator),
      mode(parseMode),
      tree(nullptr),
      multiLanguage(0),
      execTrees(kSQLExecTreeCacheCapacity) {}

SQLParsedStatement::~SQLParsedStatement() {
    delete tree;
    // The execution trees and the parse info go with the members (in reverse order).
}

SQLExecTree *SQLParsedStatement::TakeExecTree(SQLExecTreeKey *key) {
    SQLExecTree *found = nullptr;
    execTrees.TryTake(key, SQLExecTreeCacheTraits::Hash(key), &found);
    return found;
}

void SQLParsedStatement::PutExecTree(SQLExecTree *executionTree, SQLExecTreeKey *key) {
    execTrees.Put(key, executionTree);
}
