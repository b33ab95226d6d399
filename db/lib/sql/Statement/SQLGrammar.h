// The SQL grammar (SQLGrammar.y) and the scanner reset that the statement parse entry uses, with
// the process-wide state that the grammar's actions keep besides the parser state of
// SQLParseEntry.h.
#pragma once

#include <cstdint>

// The parser's stacks: room for 200 entries at first, doubled when full, up to 10,000 entries.
constexpr int kSQLGrammarInitialDepth = 200;
constexpr int kSQLGrammarMaxDepth = 10000;

// The deepest query nesting level: the statement's own query is level 1, so nine subquery levels
// may nest inside it.
constexpr int kSQLMaxQueryNestingLevel = 10;

// Index numbers that one USE INDEX hint may name.
constexpr int kSQLMaxIndexNumbers = 4;

// What the select list of a query specification has seen so far at one query nesting level.
struct SQLGrammarLevelFlags {
    int32_t setFunctionSeen;   // a set function was reduced as a value expression
    int32_t minMaxSumAvgSeen;  // AVG, MAX, MIN or SUM with an argument was reduced
};

// The grammar's own process-wide state. It is not reset per statement: each item is reset by the
// grammar where it starts to be used.
struct SQLGrammarState {
    // The scanner line at the start of the most recent query specification, subquery, CASE,
    // COALESCE, ENUM_DESCRIPTION or TEXT_CONTENT; the result of that construct gets this line.
    int32_t savedLine;
    // Indexed by the query nesting level (1 to 10); cleared for the current level at every SELECT.
    SQLGrammarLevelFlags levelFlags[kSQLMaxQueryNestingLevel + 1];
};

extern SQLGrammarState sqlGrammar;

// Runs the grammar over the text that ParseSQLStatement installed (the parser state of
// SQLParseEntry.h), building the logical tree. Returns 0 when the text was accepted, the
// statement's root then being the top entry of the current delete stack. Every syntax error,
// failed check and stack exhaustion leaves by exception (SQLExSyntaxError); forms whose tree is
// not built yet are refused with SQLExUnsupported "QP999" "<form> not supported". Enlarged parser
// stacks are freed however it ends, and the objects made are on the delete stack until owned.
int SQLGrammarParse();

// Runs the grammar as SQLGrammarParse does, keeping the grammar state, but builds no tree: the
// delete stack is left as it was. For checking what the grammar accepts.
int SQLGrammarRecognize();

// The grammar's error routine: throws SQLExSyntaxError at the scanner line, "42I00" "Unexpected
// token '<text>'" for the token most recently scanned, or "42I46" "Unexpected end of statement"
// when that token has no text (the end of the text).
[[noreturn]] void SQLGrammarSyntaxError();

// Receives the parser's trace (tokens read and shifted, reductions by rule number with their
// right-hand sides, the state stack), one line at a time without the newline. Rules are numbered
// from 0 for the augmented start rule.
typedef void (*SQLGrammarTraceSink)(const char *line);

// Sends the trace of the following parses to `sink`; null turns it off (the start value).
// Returns the sink installed before. For tests and for finding faults in the grammar.
SQLGrammarTraceSink SQLGrammarSetTrace(SQLGrammarTraceSink sink);

// Empties the scanner (no current token, nothing read ahead) and frees the copies of the token
// texts it handed out, so that nothing of a previous statement text is returned for the next one.
// ParseSQLStatement runs it before a new text and again when the parse returns or throws.
void SQLScannerReset();
