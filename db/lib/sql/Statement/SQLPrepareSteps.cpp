#include "db/lib/sql/Statement/SQLPrepareSteps.h"

#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"

namespace {

SQLVTNode *Parse(const char *text, int mode, SQLParseInfo *parseInfo) {
    return ParseSQLStatement(text, mode, parseInfo);
}

// Name resolution starts from an empty scope stack: no enclosing query, no table names handed
// down. The levels the tree leaves on it are deleted with it.
SQLVTNode *ResolveNames(SQLVTNode *root, SQLParseInfo *parseInfo, int flags,
                        SQLWhereUsedFunc whereUsed) {
    SQLVTScope scope;
    return root->MapColumnNamesToIds(&scope, parseInfo, flags, nullptr, whereUsed);
}

void CheckTree(SQLVTNode *root) {
    root->Check();
}

const SQLPrepareSteps kEngineSteps = {Parse, ResolveNames, CheckTree};
const SQLPrepareSteps *g_steps = &kEngineSteps;

}  // namespace

const SQLPrepareSteps &SQLCurrentPrepareSteps() {
    return *g_steps;
}

const SQLPrepareSteps *SQLSetPrepareSteps(const SQLPrepareSteps *steps) {
    const SQLPrepareSteps *previous = g_steps;
    g_steps = steps != nullptr ? steps : &kEngineSteps;
    return previous;
}
