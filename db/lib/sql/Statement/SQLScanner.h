// The SQL statement scanner: cuts the statement text that ParseSQLStatement installed (the parser
// state of SQLParseEntry.h) into the tokens of SQLTokens.h, one per call, and counts its lines.
//
// The scanner reads the installed text in place (it is NUL-terminated at its length and stays
// unchanged for the whole parse) and keeps its position in the parser state's read offset. The
// texts it hands out are copies owned by the scanner: they stay valid, whatever is scanned
// meanwhile, until SQLScannerReset, which ParseSQLStatement runs before a new text and when it
// returns or throws. A token, a comment or a run of blanks may have any length. One scanner per
// process; not re-entrant.
//
// The parse flags' ansi bit (0x10) selects the dialect: which words are keywords, which comments
// exist (a '|' comment or, in the ansi mode, "--" to the end of the line), how double-quoted text
// is read and which company-number column word is special.
#pragma once

#include <cstdint>

#include "db/lib/sql/Statement/SQLTokens.h"

// The grammar's value record: three words, the first widened to 64 bits so that it holds a pointer
// (a tree object, a list, a text), the other two 32-bit words in their order. The scanner writes
// only `text`, and only for the tokens that carry a text.
struct SQLTokenValue {
    union {
        void *object;      // a tree object or list made by a grammar action
        const char *text;  // a token's text, NUL-terminated
        intptr_t number;   // an int (flag, code, mode), widened with its sign
    };
    int32_t word2;
    int32_t word3;
};

// Scans the next token of the installed text and returns its code: 0 at the end of the text (and
// on every later call, or when no text is installed), 1 to 255 for a byte that no rule matches,
// otherwise a token code of SQLTokens.h. For the tokens that carry a text (names, literals, named
// parameters, the company-number words) it points value->text at a NUL-terminated copy of the
// token (for TRUE and FALSE at the constant "1" or "0"); for every other token `*value` keeps what
// it held. Advances the parser state's read offset past the token and raises its line number by
// one for every newline passed between tokens. `value` must not be null. Throws std::bad_alloc
// (through the engine's new-handler) when the copy of a text cannot be allocated; the scanner is
// then unchanged.
int sql_yylex(SQLTokenValue *value);

// The text of the token most recently scanned, as the grammar's error routine quotes it: the
// matched bytes (the AS of AS_BEFORE_SET, the word TRUE or FALSE), NUL-terminated, "" after the
// end of the text or a reset. Valid until the next sql_yylex or reset.
const char *SQLScannerTokenText();

// The length in bytes of SQLScannerTokenText.
int32_t SQLScannerTokenLength();
