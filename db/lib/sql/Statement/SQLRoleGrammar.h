// The role-condition grammar (SQLRoleGrammar.y): the LALR(1) parser of the conditions that roles
// put on the rows of one table, with the state of one parse. ParseRoleCondition
// (SQLRoleCondition.h) drives it; nothing else should.
#pragma once

#include <cstdint>

#include "dbclient/c_role_scanner.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

class SQLParameter;
class SQLVTTable;

// The parser's stacks: room for 200 entries at first, doubled when full, up to 10,000 entries.
constexpr int kSQLRoleGrammarInitialDepth = 200;
constexpr int kSQLRoleGrammarMaxDepth = 10000;

// The grammar's value: 8 bytes, one of these.
union SQLRoleValue {
    void *object;    // a condition or a value expression made by an action
    int32_t number;  // a comparison code, or 1 / 0 for a minus sign that is there or not
    struct {
        uint32_t start;  // a token's bytes in the scanned text
        uint32_t length;
    } token;
};

// One parse. The actions put every node they make at the head of the matching ownership list and
// take consumed operands out of it, so that the lists hold exactly the nodes nobody else owns.
struct SQLRoleGrammarContext {
    SQLRoleScanner scanner = {};
    SQLParameter *dataLanguage = nullptr;  // borrowed; the language of multi-language columns
    int32_t *dataLanguageUsed = nullptr;   // set to 1 when a multi-language column is read
    SQLVTTable *table = nullptr;           // borrowed; the columns the condition may name
    pSQLVTSCSearchCondList *conditions = nullptr;
    pSQLVTSCValueExprList *expressions = nullptr;
    SQLVTSCSearchCond *result = nullptr;  // the accepted condition (still in the list)
    int32_t token = 0;                    // the code of the token most recently scanned
    // The parser's stacks once they outgrew the parser's frame (new[] blocks), freed with the
    // context however the parse ends.
    char *states = nullptr;
    char *values = nullptr;

    SQLRoleGrammarContext() = default;
    SQLRoleGrammarContext(const SQLRoleGrammarContext &) = delete;
    SQLRoleGrammarContext &operator=(const SQLRoleGrammarContext &) = delete;
    ~SQLRoleGrammarContext() {
        delete[] states;
        delete[] values;
    }
};

// Parses the installed text. 0 when it is accepted (ctx->result is then the condition); 1 when
// the stacks would exceed kSQLRoleGrammarMaxDepth entries. Syntax errors and the errors of the
// actions leave by SQLException ("QR000", "QR001", "QR002", native 217); std::bad_alloc passes
// through. Whatever way it ends, the nodes not yet owned by another node are in the two lists.
int SQLRoleGrammarParse(SQLRoleGrammarContext *ctx);
