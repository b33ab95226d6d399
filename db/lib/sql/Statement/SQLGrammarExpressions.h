// Builders for the value-expression rules of the SQL grammar (SQLGrammar.y): the literals, read
// from their token texts with every check, and the composite expressions whose parts need more
// than a constructor call (casts, element access, the date functions, domain constants).
//
// Token texts are the scanner's copies (SQLScanner.h), NUL-terminated, quotes included. Every
// builder returns a new object of the caller's from then on, with its line number set; an error
// is SQLExSyntaxError (native 302) with the SQLSTATE, text and line given at the function. A
// builder that takes expressions owns them from the call on and deletes them when it fails.
#pragma once

#include <cstdint>

class SQLParseInfo;
class SQLVTSCValueExpr;
class SQLVTSCValueExprList;

// The multi-language functions, in the order of their keywords' rules.
enum SQLGrammarMLKind { kSQLGrammarMLOneLang, kSQLGrammarMLLangOf, kSQLGrammarMLCheckInLang };

// The type code, length and fixed-length flag of a CAST target.
struct SQLGrammarCastTarget {
    int type;
    int length;
    int fixedLength;
};

// Refuses a string literal token (quoted, with a leading C for a C literal, `isC` 1) whose text
// is longer than a value may be (65,535 bytes, counted after quotes and escapes are decoded):
// "22001" "String data, right truncation" at `line`. std::bad_alloc when memory runs out.
void SQLGrammarCheckStringLiteral(const char *token, int isC, int line);
// A STRING_LITERAL (`isC` 0) or C_STRING_LITERAL (`isC` 1) token as SQLVTSCStringConst at `line`.
// A C literal's content has its escapes decoded: a backslash, a lower-case x and two hexadecimal
// digits is that byte; a backslash before any other character (an x followed by fewer than two
// hexadecimal digits included) is that character; the constant ends at the first NUL byte.
SQLVTSCValueExpr *SQLGrammarStringLiteral(const char *token, int isC, int line);

// The text of a STRING_LITERAL or C_STRING_LITERAL token as SQLGrammarStringLiteral reads it, as a
// new[] text owned by the caller (a C literal's text ends at its first decoded NUL byte).
char *SQLGrammarLiteralText(const char *token, int isC);

// A HEX_LITERAL token (X'..') as SQLVTSCRawConst of (digits + 1) / 2 bytes at `line`; an odd last
// digit is the high half of the last byte. "42I00" "Invalid raw literal <token>" for a token that
// is not a letter, a quote, hexadecimal digits and a quote.
SQLVTSCValueExpr *SQLGrammarRawLiteral(const char *token, int line);

// The value of an INTEGER_LITERAL token's decimal digits. "42I05" "The value of the numeric
// literal '<token>' is out of range" at `line` when it exceeds the 32-bit signed range.
int32_t SQLGrammarIntegerValue(const char *token, int line);

// An INTEGER_LITERAL token as SQLVTSCIntegerConst at `line`, negated when `negate` is 1.
SQLVTSCValueExpr *SQLGrammarIntegerLiteral(const char *token, int negate, int line);

// A NUMERIC_LITERAL token as SQLVTSCRealConst at `line`, negated when `negate` is 1. "42I05" with
// the text of SQLGrammarIntegerValue when the number is beyond the range of a double.
SQLVTSCValueExpr *SQLGrammarRealLiteral(const char *token, int negate, int line);

// DATE '<year>-<month>-<day>' (the STRING_LITERAL token) as SQLVTSCDateConst at `line`.
// "42I84" "Invalid date string <token>" when the text has another form; "42I24" "Date string
// <token> does not represent a valid date" when there is no such day.
SQLVTSCValueExpr *SQLGrammarDateLiteral(const char *token, int line);

// TIMESTAMP '<year>-<month>-<day> <hour>:<minute>:<second>' as SQLVTSCTimestampConst at `line`:
// the time read as UTC when `utc` is 1, else as local time (daylight saving decided by the
// zone's rules). "42I78" "Invalid timestamp string <token>" for another form; "42I77" "Timestamp
// string <token> does not represent a valid timestamp" for a day that does not exist, an hour of
// 24 or more, a minute or second of 60 or more, or a time no time value stands for; "22501"
// "Timestamp <token> is out of range. Its UTC value should be at least 1970-1-1 0:0:0" for a
// time before 1970-01-01 00:00:00 UTC.
SQLVTSCValueExpr *SQLGrammarTimestampLiteral(const char *token, int utc, int line);

// INTERVAL [-] '<digits>' DAY (`seconds` 0) or SECOND (1) as SQLVTSCIntervalDaysConst or
// SQLVTSCIntervalSecondsConst at `line`; the errors of IntervalLiteralValue ("42I92").
SQLVTSCValueExpr *SQLGrammarIntervalLiteral(const char *token, int negate, int seconds, int line);

// DATE.TO.NUM(year, month, day) of three INTEGER_LITERAL tokens as SQLVTSCDateConst at `line`.
// "42I24" "DATE.TO.NUM(<year>,<month>,<day>) does not represent a valid date" when there is no
// such day.
SQLVTSCValueExpr *SQLGrammarDateToNum(const char *year, const char *month, const char *day,
                                      int line);

// CURRENT_DATE and DATE.NUM() (`timestamp` 0) or CURRENT_TIMESTAMP (1): the parse info's
// current-date or current-timestamp parameter, referenced and cast to DATE or TIMESTAMP, both at
// `line`.
SQLVTSCValueExpr *SQLGrammarCurrentDateTime(SQLParseInfo *info, int timestamp, int line);

// A parameter marker: "?" (`named` 0) makes a new parameter; a named or numbered marker (":name",
// ":1") names one, the same name (compared lower-cased) the same parameter. An
// SQLVTSCParameterRef at `line`.
SQLVTSCValueExpr *SQLGrammarParameterRef(SQLParseInfo *info, const char *token, int named,
                                         int line);

// The data-language parameter of the parse info, referenced at line 0; marks the statement as
// using the data language.
SQLVTSCValueExpr *SQLGrammarDataLanguage(SQLParseInfo *info);

// A domain constant "<domain>.<constant>" (any case) as SQLVTSCIntegerConst of its value at
// `line`. "42I28" "Unknown enum value '<name lower-cased>'" when no domain has that constant.
SQLVTSCValueExpr *SQLGrammarEnumConstant(const char *name, int line);

// The length of CHAR(n) or VARCHAR(n) from the INTEGER_LITERAL token n. "42I00" "Illegal target
// string length 0 in CAST specification" at `line` for 0.
int SQLGrammarCastLength(const char *token, int line);

// CAST(operand AS target) as SQLVTSCCast at the operand's line. A STRING target of no length is
// only for a parameter: otherwise "42I00" "STRING type not allowed in CAST" at the operand's
// line.
SQLVTSCValueExpr *SQLGrammarCast(SQLVTSCValueExpr *operand, SQLGrammarCastTarget target);

// name(arguments [; length]): one or two arguments go to BuildElementAccess (operand, first
// argument, second argument as the index, length); the list is deleted. "42I00" "Incorrect
// number of arguments (<count>) for substring operator" at the operand's line for any other
// count.
SQLVTSCValueExpr *SQLGrammarElementAccess(SQLVTSCValueExpr *operand,
                                          SQLVTSCValueExprList *arguments,
                                          SQLVTSCValueExpr *length);

// EXTRACT(field FROM operand), UPPER (kind 1) or LOWER (kind 0) of operand, at the operand's line.
SQLVTSCValueExpr *SQLGrammarExtract(int field, SQLVTSCValueExpr *operand);
SQLVTSCValueExpr *SQLGrammarFold(int kind, SQLVTSCValueExpr *operand);

// CONVERT_TZ(timestamp, fromZone, toZone) at the timestamp's line.
SQLVTSCValueExpr *SQLGrammarConvertTZ(SQLVTSCValueExpr *timestamp, SQLVTSCValueExpr *fromZone,
                                      SQLVTSCValueExpr *toZone);

// ML_ONE_LANG, ML_LANG_OF or ML_CHECK_IN_LANG (operand, language) at the operand's line.
SQLVTSCValueExpr *SQLGrammarMLFunction(SQLGrammarMLKind kind, SQLVTSCValueExpr *operand,
                                       SQLVTSCValueExpr *language);

// The substring of `string` from `start`, `length` bytes (null: to the end), at the string's line.
SQLVTSCValueExpr *SQLGrammarSubstr(SQLVTSCValueExpr *string, SQLVTSCValueExpr *start,
                                   SQLVTSCValueExpr *length);

// array[index] at the array's line.
SQLVTSCValueExpr *SQLGrammarIndexing(SQLVTSCValueExpr *array, SQLVTSCValueExpr *index);

// TRIM of `source`: kind 0 LEADING, 1 TRAILING, 2 BOTH; `characters` null for blanks; at `line`.
SQLVTSCValueExpr *SQLGrammarTrim(int kind, SQLVTSCValueExpr *characters, SQLVTSCValueExpr *source,
                                 int line);

// A new argument list holding `expression`; `expression` put at the head of `list` (which is
// returned). On failure both are deleted.
SQLVTSCValueExprList *SQLGrammarNewArgumentList(SQLVTSCValueExpr *expression);
SQLVTSCValueExprList *SQLGrammarPrependArgument(SQLVTSCValueExprList *list,
                                                SQLVTSCValueExpr *expression);
