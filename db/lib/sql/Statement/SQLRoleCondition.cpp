#include "db/lib/sql/Statement/SQLRoleCondition.h"

#include <memory>

#include "db/lib/sql/Statement/SQLRoleGrammar.h"

namespace {

// Deletes every node still in the two lists (those no other node owns), then the lists.
void DeleteUnowned(pSQLVTSCSearchCondList *conditions, pSQLVTSCValueExprList *expressions) {
    for (int more = conditions->First(); more; more = conditions->Next())
        delete *conditions->Current();
    for (int more = expressions->First(); more; more = expressions->Next())
        delete *expressions->Current();
    delete conditions;
    delete expressions;
}

}  // namespace

SQLVTSCSearchCond *ParseRoleCondition(SQLParameter *dataLanguage, const char *text,
                                      SQLVTTable *table, int32_t *dataLanguageUsed) {
    SQLRoleGrammarContext ctx;
    if (!SQLRoleScannerStart(&ctx.scanner, text)) return nullptr;
    std::unique_ptr<pSQLVTSCSearchCondList> conditions(new pSQLVTSCSearchCondList());
    ctx.expressions = new pSQLVTSCValueExprList();
    ctx.conditions = conditions.release();
    ctx.dataLanguage = dataLanguage;
    ctx.dataLanguageUsed = dataLanguageUsed;
    ctx.table = table;
    int status;
    try {
        status = SQLRoleGrammarParse(&ctx);
    } catch (...) {
        DeleteUnowned(ctx.conditions, ctx.expressions);
        throw;
    }
    if (status != 0) {
        DeleteUnowned(ctx.conditions, ctx.expressions);
        return nullptr;
    }
    // The result is the one node left; the lists go, not their elements.
    delete ctx.conditions;
    delete ctx.expressions;
    return ctx.result;
}
