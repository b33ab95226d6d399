// The SQL parser's entry and the process-wide state that the scanner, the grammar's actions and
// the parse aid share while one statement is parsed.
//
// One statement is parsed at a time: ParseSQLStatement must not be entered again while it runs
// (from another thread or from a grammar action). The role-condition parser keeps its own state
// and may run between two statement parses.
//
// Ownership while parsing: every object the grammar makes sits on the current delete stack until
// an owner takes it (an action pops the entries of the values it consumes, then pushes the value
// it produces, immediately after making it; an absent optional part is a null entry). When the
// parse fails, whatever is still on the stack is deleted, and owned objects go with their owners,
// so nothing leaks and nothing is deleted twice.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/Stack.h"

class SQLParseInfo;
class SQLVTHints;
class SQLVTNode;
class SQLVTObject;

// Bits of the parse flags (the statement's mode word) that the parser reads.
enum SQLParseFlag {
    SQL_PARSE_DROP_REPEATED_TABLES = 0x01,  // a repeated FROM table is dropped
    SQL_PARSE_FROM_OPTIONAL = 0x02,         // a missing FROM clause is completed, not refused
    SQL_PARSE_CLEAR_UNREF = 0x04,           // query statements are topped by the clear/unref node
    SQL_PARSE_ANSI = 0x10,                  // the ansi parse mode
    SQL_PARSE_ARRAY_ELEMENT_ITEMS = 0x40,   // name(n) in a select list is an array element
    SQL_PARSE_UTC_TIMESTAMPS = 0x100,       // timestamp literals are UTC, not local time
    // Not read by the parser: the statement reads every row, whatever the user's roles hide (the
    // database client's own reference statements; no exported function sets it).
    SQL_PARSE_ALL_ROWS = 0x1000
};

// Initial room of the parser's delete stack. It grows with the grammar's stacks, doubling when
// full, up to kSQLVTObjectStackMaxDepth entries (the grammar's limit, kSQLGrammarMaxDepth).
constexpr int kSQLVTObjectStackCapacity = 100;
constexpr int kSQLVTObjectStackMaxDepth = 10000;

// The parser's process-wide state.
struct SQLParserState {
    const char *text;         // the statement text, not copied: valid for the whole parse
    int32_t textLength;       // bytes up to the terminating NUL
    int32_t readOffset;       // bytes already handed to the scanner
    int32_t lineNumber;       // the scanner's line (from 1); every error and object records it
    int32_t flags;            // the parse flags (SQLParseFlag bits)
    SQLParseInfo *parseInfo;  // filled by the grammar's actions and the parse aid
    pSQLVTObjectDelStack *deleteStack;  // during a parse: the objects no other object owns yet
    int32_t queryNestingLevel;          // 1 for the statement, raised by one per subquery
    SQLVTHints *hints;                  // the hint clause being built by the grammar, if any
};

extern SQLParserState sqlParser;

// Parses one statement text (internal multibyte form, NUL-terminated; null counts as "") under
// the parse flags, filling `parseInfo` (owned by the caller, which also keeps what was stored in it
// when the parse fails). Returns the root of the logical tree, never null; the caller owns it.
// Fails by exception: SQLExSyntaxError for syntax errors and failed checks (also when more
// objects are pending than the grammar's stacks hold: the grammar's "42I00" "Unexpected token
// '<token>'", or "42I46" at the end of the text), StackExUnderflow when the grammar leaves no root,
// std::bad_alloc when memory runs out. Objects left unowned by a failed parse are deleted.
// A text longer than 2147483647 bytes is refused before anything is read beyond that length:
// SQLExSyntaxError "54000" (see SQLCheckStatementTextLength).
SQLVTNode *ParseSQLStatement(const char *text, int flags, SQLParseInfo *parseInfo);

// Throws SQLExSyntaxError "54000" "Statement text longer than 2147483647 bytes" (position 0) when
// `text` has more than INT32_MAX bytes before its NUL; reads at most INT32_MAX + 1 bytes. Null
// passes.
void SQLCheckStatementTextLength(const char *text);

// 1 while the ansi parse mode (flag 0x10) is on.
inline int SQLParseAnsiMode() {
    return (sqlParser.flags & SQL_PARSE_ANSI) != 0;
}

// The name of the company-number pseudo column in the current parse: "company_nr" in the ansi
// parse mode, "_compnr" otherwise.
inline const char *SQLParseCompnrColumnName() {
    return SQLParseAnsiMode() ? "company_nr" : "_compnr";
}

// The most operators an expression or condition may nest or chain (a + b + ... or a AND b AND
// ..., parenthesised or not): analysis walks its trees recursively.
constexpr int kSQLMaxOperatorDepth = 1000;

// Puts a newly made object (or null for an absent part) on the current delete stack, growing it
// when full. Past kSQLVTObjectStackMaxDepth entries the object is deleted and the grammar's
// syntax error is raised (see ParseSQLStatement); a stack that ParseSQLStatement did not make
// never grows (StackExOverflow). Nothing leaks. The object's operator depth becomes at least the
// deepest of the entries popped since the previous push (the parts it was made of).
void SQLParsePush(SQLVTObject *object);
// Takes the top entry off the current delete stack; the caller owns it from then on.
// StackExUnderflow on an empty stack.
SQLVTObject *SQLParsePop();
// For an operator made of the entries popped since the previous push: one more than the deepest
// of them, set as `made`'s operator depth. Past kSQLMaxOperatorDepth the grammar's syntax error
// is raised (the stack-exhaustion diagnostic at the current token) and `made` stays the
// caller's.
void SQLParseOperatorDepth(SQLVTObject *made);
// For a part appended to the entry on top of the delete stack rather than pushed: that entry's
// operator depth takes in the entries popped since the previous push.
void SQLParseFoldDepthIntoTop();

// The content of a quoted token (quoted names, string literals, quoted company-number names) as a
// new NUL-terminated text of the token's length + 1 bytes, released by the caller with delete[].
// The first byte is the quote character and the last the closing quote; a doubled quote inside
// is copied once, and a 0x9B character is copied whole with its three following bytes, none of
// which is taken for a quote. The copy never reads beyond the closing quote, whatever the token
// holds. std::bad_alloc when memory runs out.
char *UnquoteLiteral(const char *token);

// The number of the quoted literal of an INTERVAL ... DAY or INTERVAL ... SECOND constant: the
// opening quote, decimal digits, then a single quote, or a double quote that ends the token.
// SQLExSyntaxError "42I92" at the scanner line: "The value of the interval literal '<token>' is out
// of range" when the digits exceed the 32-bit signed range, "Invalid interval string <token>"
// for any other form (no digit after the quote, a sign, blanks, text after the digits).
int32_t IntervalLiteralValue(const char *token);

// The ten-entry integer stack of the grammar's actions (the count follows the entries). Push on a
// full stack throws StackExOverflow, Pop on an empty one StackExUnderflow.
struct SQLParseIntStack {
    int32_t entries[10];
    int32_t count;

    void Clear() { count = 0; }
    void Push(int32_t value) {
        if (count >= 10) throw StackExOverflow();
        entries[count++] = value;
    }
    int32_t Pop() {
        if (count <= 0) throw StackExUnderflow();
        return entries[--count];
    }
    // The n-th entry counted from the top (0 is the top); StackExUnderflow beyond the bottom.
    int32_t Peek(int n) const {
        if (n < 0 || n >= count) throw StackExUnderflow();
        return entries[count - 1 - n];
    }
};

// The grammar that ParseSQLStatement runs: SQLGrammarParse unless another was installed. Tests
// install their own to drive the delete-stack discipline; null restores SQLGrammarParse. Returns
// the routine that was installed before.
typedef int (*SQLGrammarRoutine)();
SQLGrammarRoutine SQLSetGrammarRoutine(SQLGrammarRoutine routine);
