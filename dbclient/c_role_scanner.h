// The scanner of role conditions: cuts one role-condition text into the tokens of the role
// grammar (SQLRoleGrammar.y), one per call.
//
// Tokens and their codes:
//   258 AND, 259 OR (the words in any letter case)   268 "<"    269 "<="   270 "-"
//   260 "&"   261 "*"   262 "\"   263 "="              271 "<>" or "!="    272 "+"    273 ")"
//   264 ">"   265 ">="  267 "("                        274 "/"
//   266 identifier: a letter or "_", then letters, digits, "_", "$" and "."
//   275 string: '...' with '' for one quote, or "..." with "" for one double quote; no line
//       break inside
//   276 integer: decimal digits
//   277 real: digits "." digits-or-none, or "." digits, each optionally followed by "e" or "E", an
//       optional sign and digits
// Blanks and tabs are skipped; a line feed is skipped and counted. Every other byte, a carriage
// return included, comes back as its own code (1 to 255), which no grammar state accepts. The
// longest match wins and the earlier rule wins a tie: ANDx and OR1 are identifiers, 5E3 is the
// integer 5 and the identifier E3, 12.34.5 the reals 12.34 and .5, -5 the minus and the integer 5.
//
// The scanner reads the text in place (it must stay unchanged while it is scanned) and allocates
// nothing, so a token of any length is scanned. Texts longer than 2147483647 bytes are refused
// by SQLRoleScannerStart.
#pragma once

#include <cstddef>
#include <cstdint>

// Token codes of the role grammar.
enum SQLRoleToken {
    SQL_ROLE_AND = 258,
    SQL_ROLE_OR = 259,
    SQL_ROLE_CONCAT = 260,
    SQL_ROLE_MULTIPLY = 261,
    SQL_ROLE_MODULO = 262,
    SQL_ROLE_EQUAL = 263,
    SQL_ROLE_GREATER = 264,
    SQL_ROLE_GREATER_OR_EQUAL = 265,
    SQL_ROLE_IDENTIFIER = 266,
    SQL_ROLE_LEFT_PAREN = 267,
    SQL_ROLE_LESS = 268,
    SQL_ROLE_LESS_OR_EQUAL = 269,
    SQL_ROLE_MINUS = 270,
    SQL_ROLE_NOT_EQUAL = 271,
    SQL_ROLE_PLUS = 272,
    SQL_ROLE_RIGHT_PAREN = 273,
    SQL_ROLE_DIVIDE = 274,
    SQL_ROLE_STRING = 275,
    SQL_ROLE_INTEGER = 276,
    SQL_ROLE_REAL = 277,
    SQL_ROLE_UNUSED = 278  // declared by the grammar, never produced
};

// The state of one scan.
struct SQLRoleScanner {
    const char *text;      // the condition text, borrowed
    uint32_t length;       // its length in bytes (by strlen)
    uint32_t position;     // read position: the first byte not yet scanned
    int32_t line;          // 1 for the first line, one more for each line feed passed
    uint32_t tokenStart;   // the bytes of the most recent token: text[tokenStart ..
    uint32_t tokenLength;  // .. tokenStart + tokenLength); 0 bytes at the end of the text
};

// Installs `text` (NUL-terminated, borrowed; null counts as empty) at position 0, line 1, with no
// token yet. Returns 1, or 0 when the text is longer than 2147483647 bytes (the scanner is then
// left at the end of an empty text).
int SQLRoleScannerStart(SQLRoleScanner *scanner, const char *text);

// Scans the next token and returns its code: 0 at the end of the text (and on every later call),
// 1 to 255 for a byte that starts no token, else an SQLRoleToken. The token's bytes are
// tokenStart and tokenLength. Allocates nothing and never fails.
int SQLRoleScannerNext(SQLRoleScanner *scanner);
