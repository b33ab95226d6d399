/* The classic scanner: cuts the text of one classic statement (the internal multibyte form, in
 * which byte 0x9B starts a 4-byte character) into tokens for the classic grammar.
 *
 * Keywords, operators and the end of the text are static token records; every name, host
 * variable, number and string gets a record of its own in the token memory group, which lives
 * from qc_scan_begin to qc_scan_end. The scanner state (input, line counter, last token) is
 * process-wide: one statement is scanned at a time. Lexical errors are reported through qc_error
 * and the scan goes on (an unterminated string ends the input). */
#ifndef CLASSIC_SYNTAX_QC_SCAN_H
#define CLASSIC_SYNTAX_QC_SCAN_H

#include <stdint.h>

#include "zdb_export.h"

/* Token codes made per occurrence. */
#define QC_TOK_END 0
#define QC_TOK_HOSTVAR 314
#define QC_TOK_IDENT 315
#define QC_TOK_STRING 316
#define QC_TOK_REAL 317
#define QC_TOK_INTEGER 318
#define QC_TOK_NAMESTAR 319

/* Longest token text, terminator not counted. */
#define QC_TOKEN_MAX 1027

ZDB_BEGIN_DECLS

typedef struct qc_token {
    int32_t code;
    char *text;
} qc_token;

/* The record of the token most recently returned by qc_next_token (the end token before the
 * first call). */
extern qc_token *qc_last_token;

/* Builds the keyword table and fills qp_code_names on the first call; later calls do nothing.
 * 0, or -1 when the table cannot be allocated. */
int qc_init_keywords(void);

/* Points the scanner at a NUL-terminated statement text (kept, not copied, until qc_scan_end),
 * sets the line counter to 1 and makes the token memory group on first use (10240-byte chunks).
 * 0, or -1 when the keyword table or the group cannot be made. */
int qc_scan_begin(const char *text);

/* Ends a scan: the line counter becomes 0, the input is dropped and the token memory group is
 * emptied, so every token text of the scan is gone. */
void qc_scan_end(void);

/* The code of the next token; its record becomes qc_last_token. With trace flag 0x1 each token
 * is traced "%4d -- %s\n". Without a text to scan, the end token. A token text longer than
 * QC_TOKEN_MAX bytes is reported ("Token too long"), dropped and skipped to its end. */
int qc_next_token(void);

/* The keyword token of `word` (lower case), else a new host-variable token (314) when the word
 * begins with ':', a 319 token when `last` is '*', else an identifier (315). Null when no token
 * record can be made. */
qc_token *qc_lookup_word(const char *word, int last);

/* A new token record of `code` with a copy of `length` bytes of `text`, in the token memory
 * group; null when memory runs out (the error is reported). */
qc_token *qc_make_token(int32_t code, const char *text, int32_t length);

ZDB_END_DECLS

#endif
