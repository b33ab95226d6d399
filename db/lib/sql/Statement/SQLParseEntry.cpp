#include "db/lib/sql/Statement/SQLParseEntry.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"

SQLParserState sqlParser = {nullptr, 0, 0, 1, 0, nullptr, nullptr, 1, nullptr};

static_assert(kSQLVTObjectStackMaxDepth == kSQLGrammarMaxDepth,
              "the delete stack grows as far as the grammar's stacks");

namespace {

SQLGrammarRoutine g_grammar = nullptr;

// The owner of the running parse's delete stack, through which SQLParsePush replaces a full
// stack by a larger one; null outside ParseSQLStatement.
std::unique_ptr<pSQLVTObjectDelStack> *g_stackOwner = nullptr;

// The deepest operator depth among the entries popped since the last push.
int32_t g_poppedDepth = 0;

// Leaves no pointer to the call's delete stack behind, however the parse ends.
struct DeleteStackScope {
    explicit DeleteStackScope(std::unique_ptr<pSQLVTObjectDelStack> *owner) {
        g_stackOwner = owner;
        sqlParser.deleteStack = owner->get();
        g_poppedDepth = 0;
    }
    ~DeleteStackScope() {
        sqlParser.deleteStack = nullptr;
        g_stackOwner = nullptr;
    }
};

// Moves the entries of the full delete stack, in order, into one of twice the room (at most
// kSQLVTObjectStackMaxDepth). Everything is allocated before the first entry moves, so a
// std::bad_alloc leaves the stack as it was.
void GrowDeleteStack() {
    pSQLVTObjectDelStack *old = g_stackOwner->get();
    const int room = old->Capacity() * 2 < kSQLVTObjectStackMaxDepth ? old->Capacity() * 2
                                                                     : kSQLVTObjectStackMaxDepth;
    auto grown = std::make_unique<pSQLVTObjectDelStack>(room);
    std::vector<SQLVTObject *> entries(static_cast<size_t>(old->Count()));
    for (size_t i = entries.size(); i > 0; --i) entries[i - 1] = old->Pop();
    for (SQLVTObject *entry : entries) grown->Push(entry);
    *g_stackOwner = std::move(grown);
    sqlParser.deleteStack = g_stackOwner->get();
}

// Frees the scanner's copies of the token texts, however the parse ends: the grammar has taken
// what it keeps of them by then.
struct ScannerScope {
    ~ScannerScope() { SQLScannerReset(); }
};

}  // namespace

SQLGrammarRoutine SQLSetGrammarRoutine(SQLGrammarRoutine routine) {
    SQLGrammarRoutine previous = g_grammar != nullptr ? g_grammar : SQLGrammarParse;
    g_grammar = routine;
    return previous;
}

void SQLCheckStatementTextLength(const char *text) {
    if (text == nullptr) return;
    const size_t limit = static_cast<size_t>(INT32_MAX);
    if (strnlen(text, limit + 1) > limit)
        throw SQLExSyntaxError("54000", "Statement text longer than 2147483647 bytes", 0);
}

SQLVTNode *ParseSQLStatement(const char *text, int flags, SQLParseInfo *parseInfo) {
    // The scanner counts the text in 32-bit offsets.
    SQLCheckStatementTextLength(text);
    // Declared first so that it is destroyed last: whatever is left on it is deleted when the
    // parse fails.
    auto stack = std::make_unique<pSQLVTObjectDelStack>(kSQLVTObjectStackCapacity);
    DeleteStackScope scope(&stack);

    sqlParser.flags = flags;
    sqlParser.parseInfo = parseInfo;
    sqlParser.queryNestingLevel = 1;
    sqlParser.hints = nullptr;
    // The table list names the tables of the tree this parse builds.
    if (parseInfo != nullptr) parseInfo->ClearTables();

    // Nothing read ahead from the previous text may be returned for this one.
    if (sqlParser.text != nullptr) SQLScannerReset();

    if (text == nullptr) text = "";
    sqlParser.text = text;
    sqlParser.textLength = static_cast<int32_t>(std::strlen(text));
    sqlParser.readOffset = 0;
    sqlParser.lineNumber = 1;

    ScannerScope scanner;
    (g_grammar != nullptr ? g_grammar : SQLGrammarParse)();

    SQLVTObject *top = stack->Pop();
    if (top == nullptr) throw StackExUnderflow();
    SQLVTNode *root = dynamic_cast<SQLVTNode *>(top);
    if (root == nullptr) {
        delete top;
        SQL_INTERNAL_ERROR("The statement's root is not a logical node");
    }
    return root;
}

void SQLParsePush(SQLVTObject *object) {
    try {
        pSQLVTObjectDelStack *stack = sqlParser.deleteStack;
        if (stack->Count() >= stack->Capacity() && g_stackOwner != nullptr) {
            // Past the grammar's own limit the statement fails as the grammar does when its
            // stacks are exhausted.
            if (stack->Capacity() >= kSQLVTObjectStackMaxDepth) SQLGrammarSyntaxError();
            GrowDeleteStack();
        }
        sqlParser.deleteStack->Push(object);
    } catch (...) {
        delete object;
        throw;
    }
    if (object != nullptr) {
        if (object->operatorDepth < g_poppedDepth) object->operatorDepth = g_poppedDepth;
        g_poppedDepth = 0;
    }
}

SQLVTObject *SQLParsePop() {
    SQLVTObject *object = sqlParser.deleteStack->Pop();
    if (object != nullptr && object->operatorDepth > g_poppedDepth)
        g_poppedDepth = object->operatorDepth;
    return object;
}

void SQLParseOperatorDepth(SQLVTObject *made) {
    if (g_poppedDepth >= kSQLMaxOperatorDepth) SQLGrammarSyntaxError();
    made->operatorDepth = g_poppedDepth + 1;
    g_poppedDepth = 0;
}

void SQLParseFoldDepthIntoTop() {
    SQLVTObject *top = sqlParser.deleteStack->Top();
    if (top != nullptr && top->operatorDepth < g_poppedDepth) top->operatorDepth = g_poppedDepth;
    g_poppedDepth = 0;
}

char *UnquoteLiteral(const char *token) {
    const size_t length = std::strlen(token);
    char *copy = new char[length + 1];
    char *out = copy;
    if (length >= 2) {
        const char quote = token[0];
        const size_t end = length - 1;  // the closing quote
        size_t i = 1;
        while (i < end) {
            if (static_cast<unsigned char>(token[i]) == 0x9B) {
                // A four-byte character, cut short only by the end of the token.
                size_t n = end - i < 4 ? end - i : 4;
                std::memcpy(out, token + i, n);
                out += n;
                i += n;
            } else if (token[i] == quote && i + 1 < end && token[i + 1] == quote) {
                *out++ = quote;
                i += 2;
            } else {
                *out++ = token[i++];
            }
        }
    }
    *out = 0;
    return copy;
}

int32_t IntervalLiteralValue(const char *token) {
    const char *p = token + 1;
    if (token[0] != 0 && *p >= '0' && *p <= '9') {
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX)
                throw SQLExSyntaxError(
                    "42I92",
                    String("The value of the interval literal '") + token + "' is out of range",
                    sqlParser.lineNumber);
        }
        if (*p == '\'' || (*p == '"' && p[1] == 0)) return static_cast<int32_t>(value);
    }
    throw SQLExSyntaxError("42I92", String("Invalid interval string ") + token,
                           sqlParser.lineNumber);
}
