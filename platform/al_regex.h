/* Regular expressions and LIKE patterns over TSS texts.
 *
 * A pattern is compiled once into a regex_program, a byte string of matching operations written
 * into a buffer that the caller provides, and then matched against texts with backtracking.
 * Patterns and texts are TSS strings: a four-byte character counts as one character everywhere.
 *
 * Regular expressions: "^" first anchors, "$" last (or before a newline) matches the end of the
 * text, "." any character, "[...]" and "[^...]" sets with ranges, "(" ")" groups (at most 9),
 * "\1".."\9" back-references, "*" and "{n}", "{n,}", "{n,m}" repetitions of the item before them,
 * "\n" a newline and "\c" the character c itself. A newline ends the pattern.
 *
 * LIKE patterns: "%" any text, "_" any one character, the escape character before itself, "%" or
 * "_" makes that character ordinary; the pattern must match the whole text.
 *
 * Compiling and matching use process-wide state (the match positions, the group positions and
 * the backtracking stack); the module is single-threaded like the library. */
#ifndef PLATFORM_AL_REGEX_H
#define PLATFORM_AL_REGEX_H

#include <stdint.h>

#include "zdb_export.h"

/* A compiled program: an operation byte followed by its operands, ended by REGEX_OP_END. A
 * character operand is one byte below 256 and the four bytes of a four-byte TSS character. */
typedef unsigned char regex_program;

/* Operation bytes. */
#define REGEX_OP_ANCHOR 64    /* first byte only: the match starts at the beginning of the text */
#define REGEX_OP_GROUP 2      /* start of group n: group number (0-8) */
#define REGEX_OP_GROUP_END 24 /* end of group n: group number */
#define REGEX_OP_CHAR 4       /* one given character: the character */
#define REGEX_OP_ANY 8        /* any one character */
#define REGEX_OP_SET 12       /* a character of a 32-byte bit set; bit 0 stands for 4-byte ones */
#define REGEX_OP_LIST 40      /* a character in a list of ranges (see below) */
#define REGEX_OP_NOT_LIST 44  /* a character in none of the ranges */
#define REGEX_OP_BACKREF 36   /* the text group n matched: group number */
#define REGEX_OP_EOT 20       /* the end of the text */
#define REGEX_OP_END 22       /* end of the program: success */
/* Bits ORed into a repeatable operation (CHAR, ANY, SET, LIST, NOT_LIST, BACKREF). STAR repeats
 * it zero or more times; INTERVAL (both bits) is followed, after the operands, by a minimum and a
 * maximum count byte, the maximum REGEX_NO_LIMIT meaning no upper bound. */
#define REGEX_STAR 1
#define REGEX_INTERVAL 3
#define REGEX_NO_LIMIT 255
/* The list operands: the number of ranges and the byte length of the pairs, both 32-bit
 * big-endian, then the (low, high) character pairs. */

/* Error numbers of compiling (texts: regex_error_text). */
#define REGEX_ERR_RANGE_OVERFLOW 11 /* "Overflow in {n,m}" */
#define REGEX_ERR_RANGE_DIGIT 16    /* "Non-digit in {n,m}" */
#define REGEX_ERR_BACKREF 25        /* "\<nr> not found" */
#define REGEX_ERR_NEWLINE 36        /* "Newline error" */
#define REGEX_ERR_EMPTY 41          /* "NUL (\0) character" */
#define REGEX_ERR_PAREN 42          /* "non-matching ')'" */
#define REGEX_ERR_GROUPS 43         /* "number of '(' larger than 9" */
#define REGEX_ERR_RANGE_COMMA 44    /* "{n,m} too much comma's" */
#define REGEX_ERR_RANGE_ORDER 46    /* "{n,m} range error n > m" */
#define REGEX_ERR_BRACKET 49        /* "\0 or \n in bracket RE" */
#define REGEX_ERR_BUFFER 50         /* "Buffer overflow" */
#define REGEX_ERR_BRACKET_RANGE 60  /* "Range error in bracket (start>end)" */
#define REGEX_ERR_ESCAPE 61         /* "Invalid escape sequence" */

/* Groups a pattern may open. */
#define REGEX_MAX_GROUPS 9

ZDB_BEGIN_DECLS

/* Where the last successful match starts and ends in its text (the end is exclusive). Set by
 * regex_search; meaningless after a search that failed. */
extern const char *regex_match_start;
extern const char *regex_match_end;

/* Compiles the regular expression `pattern` (TSS text; up to its NUL or first newline) into
 * out..out_end (out_end exclusive). Returns the address just after the program, or null after an
 * error: the error is reported through expr_message as
 * "Regular expression error nr <n> (<text>) in '<pattern>'" and its number stored in expr_err.
 * A range whose end lies below its start is error 60 with development tools of release 7.6 or
 * later; with older tools its ends count as single members (a warning in the list form, which
 * leaves expr_err alone). Null pattern or buffer: error 41 / 50. */
char *yy_expr_compile_low_level(const char *pattern, char *out, const char *out_end);

/* Compiles the SQL LIKE pattern `pattern` with escape character `escape` (0: none) into
 * out..out_end. Returns the address after the program, or null: error 61 (the escape character
 * before anything but itself, "%" or "_", or at the end; stored in expr_err without a message) or
 * error 50 (reported like a regular-expression error). */
char *yy_expr_compile_low_level_ansi_like_pattern(char *out, const char *out_end,
                                                  const char *pattern, char escape);

/* 1 when `program` matches somewhere in `text` (null counts as ""), with regex_match_start and
 * regex_match_end set to the first (leftmost) match; else 0. The work is bounded by the text's
 * length times the program's size. The backtracking stack is kept between calls in the default
 * memory group, whatever `group` says (a caller's group may be dropped while the stack lives on);
 * `group` is accepted for callers that name one. -1 when the search was given up: a program with
 * back-references whose search needs more steps than a budget proportional to the text allows,
 * or a search whose memory of failures would pass 64 MiB (logged once per process). */
int regex_search(const regex_program *program, const char *text, int32_t group);

/* 1 when the program from operation `program_pos` on matches the text at `text_pos`, setting
 * regex_match_end to where the end operation was reached; 0 otherwise. Greedy, with
 * backtracking; bounded like regex_search, and -1 when given up as it is. */
int regex_match(const char *text_pos, const regex_program *program_pos);

/* The text of an error number, or null for a number not in the table. */
const char *regex_error_text(int number);

/* The expression evaluator's search hook over regex_search: 1 with *start and *end delimiting
 * the first match of `program` in `text`, 0 for none, -1 when the search was given up. */
int regex_expr_search(const char *program, const char *text, const char **start, const char **end);

ZDB_END_DECLS

#endif
