/* Expressions: a small language for stored conditions (domain ranges, permission conditions,
 * computed defaults), compiled once into a self-contained token block and evaluated many times
 * against a current value written $$.
 *
 * The language has integers (32 bits), reals and strings, arithmetic, string concatenation (&),
 * comparisons with a tolerance for reals, and/or/not, the conditional c ? a : b, membership
 * tests against lists of regular expressions (e in "re" "re" ...) and numeric ranges
 * (e in [l, h] [l, h] ...), built-in functions, and variables that the caller resolves through
 * a hook. Several statements may be separated by commas; the last one gives the result.
 *
 * Compiling only tokenises; the grammar is checked when the block is evaluated, so a text with
 * a syntax error compiles to a block whose evaluation reports the error and yields 0.
 *
 * Everything here is single-threaded: the error flag, the hooks, the current value and the work
 * area pointer are process-wide. */
#ifndef PLATFORM_AL_EXPR_H
#define PLATFORM_AL_EXPR_H

#include <stdint.h>

#include "zdb_export.h"

/* Value types of expr_value and of the kind argument of the evaluators. */
#define EXPR_NONE 0   /* no value (a variable the hook did not resolve) */
#define EXPR_INT 1    /* 32-bit integer */
#define EXPR_REAL 2   /* double */
#define EXPR_STRING 3 /* NUL-terminated text (TSS form) */

/* The two constant handles of expr_compile; neither is an allocation. */
#define EXPR_ALWAYS_FALSE ((void *)1)
#define EXPR_ALWAYS_TRUE ((void *)2)

/* Usable bytes of the string work area of one evaluation (the area itself is one byte more). */
#define EXPR_WORK_SIZE 131071
/* Bytes the output buffer of expr_evaluate_text must hold. */
#define EXPR_TEXT_MAX (EXPR_WORK_SIZE + 1)
/* Subscripts a variable reference carries at most (the last one included, see expr_value). */
#define EXPR_MAX_SUBSCRIPTS 5
/* Messages are cut to this many bytes (the NUL included). */
#define EXPR_MESSAGE_MAX 2048

/* A value during evaluation, and the record of a variable reference handed to the hooks.
 * For a variable reference, text is the lower-cased name and subscript_count the number of
 * entries in subscript: none for a bare name; for name(i, j, ...) the indices in order followed
 * by one last entry, the index after ";" or -1 when there is none (so at most four indices are
 * written before the optional ";" part). */
typedef struct expr_value {
    int32_t type;     /* EXPR_NONE, EXPR_INT, EXPR_REAL or EXPR_STRING */
    const char *text; /* the string (or the compiled program of a regular expression) */
    int32_t integer;
    double real;
    int32_t subscript[EXPR_MAX_SUBSCRIPTS];
    int16_t subscript_count;
} expr_value;

/* The current value ($$) given to an evaluation: the member named by its kind. */
typedef union expr_input {
    int32_t integer;  /* kind EXPR_INT */
    double real;      /* kind EXPR_REAL */
    const char *text; /* kind EXPR_STRING; null counts as the empty text */
} expr_input;

static inline expr_input expr_input_int(int32_t v) {
    expr_input in;
    in.real = 0.0;
    in.integer = v;
    return in;
}
static inline expr_input expr_input_real(double v) {
    expr_input in;
    in.real = v;
    return in;
}
static inline expr_input expr_input_text(const char *v) {
    expr_input in;
    in.real = 0.0;
    in.text = v;
    return in;
}

/* Receives each message text (without a trailing newline). */
typedef void (*expr_message_fn)(const char *text);
/* Fills `result` (type and integer, real or text; subscript_count 0) with the value of the
 * variable `name`. A string result is copied, at most expr_work_size - 1 bytes and a NUL, to
 * expr_work_pos; result->text points there and expr_work_pos is advanced past the NUL. Leaving
 * the type at EXPR_NONE means "no value". Also the type of the fmin and fmax hooks. */
typedef void (*expr_variable_fn)(expr_value *result, const expr_value *name);
/* Receives the target of "name := e" and the value of e. */
typedef void (*expr_assign_fn)(const expr_value *target, const expr_value *value);
/* Compiles a regular expression into out (up to out_end, exclusive); returns the address just
 * after the program, or null after reporting an error (and storing its number in expr_err). */
typedef char *(*expr_regex_compile_fn)(const char *pattern, char *out, const char *out_end);
/* 1 when the compiled program matches somewhere in text, with *start and *end delimiting the
 * first match; 0 when it does not; -1 when the search could not be made (an error of the
 * expression, not a failed match). */
typedef int (*expr_regex_search_fn)(const char *program, const char *text, const char **start,
                                    const char **end);
/* Formats a number text through a number picture at expr_work_pos (the number text may be
 * changed); returns the formatted text, or null when the number does not fit, in which case
 * the text at expr_work_pos is the overflow text. */
typedef char *(*expr_picture_fn)(const char *picture, char *number_text);

ZDB_BEGIN_DECLS

/* 0; -1 after an error of compiling or evaluating; a regular expression's error number after
 * its compilation failed. Cleared by expr_compile, never by an evaluation. */
extern int expr_err;
/* While an evaluation runs: the first free byte of its work area and the bytes left there. */
extern char *expr_work_pos;
extern int expr_work_size;

/* Hooks. The regular-expression hooks start as the library's own regular expressions
 * (yy_expr_compile_low_level and regex_expr_search, al_regex.h) and the picture hook as its
 * number pictures (picture_format_number, al_picture.h); the others are unset (null) at start.
 * Without a variable hook, or without the fmin / fmax hook, the value has no type (EXPR_NONE):
 * operators report it as an incompatible type and a result without a type is false, 0 and the
 * empty text. Without an assign hook "name := e" only yields e. Without the regular-expression
 * hooks a string after "in" stays a plain string (so the evaluation is a syntax error); without
 * the picture hook edit() yields the number text. */
extern expr_message_fn expr_message_hook;
extern expr_variable_fn expr_variable_hook;
extern expr_assign_fn expr_assign_hook;
extern expr_variable_fn expr_fmin_hook;
extern expr_variable_fn expr_fmax_hook;
extern expr_regex_compile_fn expr_regex_compile_hook;
extern expr_regex_search_fn expr_regex_search_hook;
extern expr_picture_fn expr_picture_hook;

/* Compiles `text` (TSS form; null counts as empty). Scratch buffers come from the memory group
 * `group` (0 the default group, -1 the permanent group, else a created group; an unknown id uses
 * the default group) and are freed before returning. The block comes from `alloc` (null: a
 * freeable block of the default memory group); it must be memory that al_free accepts, or the
 * caller frees it itself instead of calling expr_free.
 * Returns EXPR_ALWAYS_FALSE for an empty text and for the text 0, EXPR_ALWAYS_TRUE for the text
 * 1, else the block. Null with expr_err -1 and a message when a buffer overflows or the block
 * cannot be allocated. expr_err tells whether errors were reported. */
void *expr_compile(int32_t group, const char *text, void *(*alloc)(int size));

/* Evaluate a handle with $$ of type `kind` (EXPR_INT, EXPR_REAL, EXPR_STRING; any other kind
 * means no current value). A syntax error reports "Syntax error in expression: value 0 assumed",
 * sets expr_err to -1 and yields the integer 0. A null handle behaves as EXPR_ALWAYS_FALSE.
 * expr_evaluate: 1 when the result is true (an integer not 0, a real truncated, a string read as
 * an integer), else 0. */
int expr_evaluate(const void *handle, int kind, expr_input value);
/* The result as a double; + - * of two integers are computed in reals during this call. */
double expr_evaluate_double(const void *handle, int kind, expr_input value);
/* The result as an integer: a real truncated (saturated, NaN as 0), a string read as an
 * integer. */
int expr_evaluate_int(const void *handle, int kind, expr_input value);
/* Writes the result as text into `out` (EXPR_TEXT_MAX bytes): an integer in decimal, a real
 * with at most 6 decimals, a string as it is (cut to EXPR_WORK_SIZE bytes) or, when a binary
 * length was set, that many bytes of it (no more than the string has behind it). Returns the
 * result type (1, 2, 3), or 0 and an empty text for a result without a type. The constant
 * handles write "1" or "0" and return 1. The binary length is used once. */
int expr_evaluate_text(const void *handle, int kind, expr_input value, char *out);

/* Frees a compiled block; null and the constant handles are ignored, and so is memory that is
 * not a live freeable memory-group block. */
void expr_free(void *handle);
/* 0 when both handles hold the same token sequence (same codes; equal integers, reals, texts
 * and regular-expression programs), or are the same constant; non-zero otherwise. */
int expr_equal(const void *a, const void *b);

/* Installs the message hook (null: messages go to the standard error stream); returns the
 * previous one. */
expr_message_fn expr_set_message_hook(expr_message_fn hook);
/* Installs the variable hook (null removes it); returns the previous one, so that a caller can
 * save, replace and restore it around an evaluation. */
expr_variable_fn expr_set_variable_hook(expr_variable_fn hook);
/* Stores the current variable hook in *out. */
void expr_get_variable_hook(expr_variable_fn *out);
/* Installs the regular-expression hooks (either may be null). */
void expr_set_regex_hooks(expr_regex_compile_fn compile, expr_regex_search_fn search);
/* Installs the number-picture hook used by edit() (null removes it). */
void expr_set_picture_hook(expr_picture_fn hook);

/* Sets the byte count of the next text result (0: NUL-terminated). A negative length reports
 * "negative length in yy_set_binary_length()" and sets 0. */
void yy_set_binary_length(int length);

/* Domain bounds. When the block is exactly "$$ in [l, h] [l, h] ..." with number literals
 * (optionally signed; integers only for the int form), the ranges that overlap [lower, upper]
 * are cut to it and the smallest interval covering them replaces lower and upper (no overlap:
 * they stay). Then `digits` integer digits and (double form) `decimals` decimals bound the
 * result to +-(digits nines . decimals nines): in the double form when either is above 0, in
 * the int form when digits is 1 to 9. Returns the lower bound when `which` is not 0, else the
 * upper bound. Any handle (constants and null too) is accepted; one that is not of that form
 * leaves the given bounds. */
double expr_range_bounds_double(const void *block, int digits, int decimals, double lower,
                                double upper, int which);
int expr_range_bounds_int(const void *block, int digits, int lower, int upper, int which);

/* The token code of a keyword (lower case), or 0. */
int expr_keyword_lookup(const char *name);

/* Formats a message (cut to EXPR_MESSAGE_MAX - 1 bytes); with bit 010 of debug_level writes
 * "YY: <text>" to the standard error stream; then hands it to the message hook, or writes it
 * with a newline to the standard error stream. */
void expr_message(const char *format, ...) ZDB_PRINTF(1, 2);

ZDB_END_DECLS

#endif
