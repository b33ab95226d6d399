// The token codes that the statement scanner (sql_yylex) hands to the SQL grammar.
//
// 0 is the end of the text; 1 to 255 is a byte that no rule matched (the grammar reports it as an
// unexpected token); 258 to 410 are the tokens below. 411 belongs to the numbering but is never
// returned. Codes are fixed: the grammar's terminal symbols are declared with these numbers.
#pragma once

enum SQLTokenCode : int {
    // Keywords. Those marked "ansi" are keywords only in the ansi parse mode; otherwise the word is
    // an IDENTIFIER.
    SQL_TOKEN_ALIKE = 258,
    SQL_TOKEN_ALL = 259,
    SQL_TOKEN_AND = 260,
    SQL_TOKEN_ARRAY = 261,
    SQL_TOKEN_AS = 262,
    SQL_TOKEN_ASC = 263,
    SQL_TOKEN_AS_BEFORE_SET = 264,  // AS followed by SET or PREPARED
    SQL_TOKEN_AVG = 265,
    SQL_TOKEN_BETWEEN = 266,
    SQL_TOKEN_BOTH = 267,
    SQL_TOKEN_BUFFER = 268,
    SQL_TOKEN_BY = 269,
    SQL_TOKEN_CASE = 270,
    SQL_TOKEN_CAST = 271,
    SQL_TOKEN_CHAR = 272,  // CHAR; CHARACTER (ansi)
    SQL_TOKEN_CLEAR = 273,
    SQL_TOKEN_CLEARUNREF = 274,
    SQL_TOKEN_COALESCE = 275,  // ansi
    SQL_TOKEN_CONVERT_TZ = 276,
    SQL_TOKEN_COUNT = 277,
    SQL_TOKEN_CROSS = 278,
    SQL_TOKEN_CURRENT_DATE = 279,
    SQL_TOKEN_CURRENT_TIMESTAMP = 280,
    SQL_TOKEN_DATE = 281,
    SQL_TOKEN_DATE_NUM = 282,     // DATE.NUM written without blanks
    SQL_TOKEN_DATE_TO_NUM = 283,  // DATE.TO.NUM written without blanks
    SQL_TOKEN_DAY = 284,          // ansi
    SQL_TOKEN_DELETE = 285,
    SQL_TOKEN_DESC = 286,
    SQL_TOKEN_DISTINCT = 287,
    SQL_TOKEN_ELSE = 288,
    SQL_TOKEN_EMPTY = 289,
    SQL_TOKEN_END = 290,
    SQL_TOKEN_ENUM_DESCRIPTION = 291,
    SQL_TOKEN_ESCAPE = 292,
    SQL_TOKEN_EXISTS = 293,
    SQL_TOKEN_EXTRACT = 294,  // ansi
    SQL_TOKEN_FETCHING = 295,
    SQL_TOKEN_FIRST = 296,
    SQL_TOKEN_FOR = 297,
    SQL_TOKEN_FROM = 298,
    SQL_TOKEN_FULL = 299,
    SQL_TOKEN_GROUP = 300,
    SQL_TOKEN_HAVING = 301,
    SQL_TOKEN_HINT = 302,
    SQL_TOKEN_HINTS = 303,
    SQL_TOKEN_HOUR = 304,  // ansi
    SQL_TOKEN_IN = 305,
    SQL_TOKEN_INDEX = 306,
    SQL_TOKEN_INNER = 307,
    SQL_TOKEN_INRANGE = 308,
    SQL_TOKEN_INTEGER = 309,   // INTEGER; INT (ansi)
    SQL_TOKEN_INTERVAL = 310,  // ansi
    SQL_TOKEN_IS = 311,
    SQL_TOKEN_JOIN = 312,
    SQL_TOKEN_LAST = 313,
    SQL_TOKEN_LEADING = 314,
    SQL_TOKEN_LEFT = 315,
    SQL_TOKEN_LIKE = 316,
    SQL_TOKEN_LOWER = 317,  // ansi
    SQL_TOKEN_MAX = 318,
    SQL_TOKEN_MIN = 319,
    SQL_TOKEN_ML_CHECK_IN_LANG = 320,
    SQL_TOKEN_ML_LANG_OF = 321,
    SQL_TOKEN_ML_ONE_LANG = 322,
    SQL_TOKEN_MINUTE = 323,  // ansi
    SQL_TOKEN_MONTH = 324,   // ansi
    SQL_TOKEN_NO = 325,
    SQL_TOKEN_NOT = 326,
    SQL_TOKEN_NULL = 327,
    SQL_TOKEN_ON = 328,
    SQL_TOKEN_OR = 329,
    SQL_TOKEN_ORDER = 330,
    SQL_TOKEN_ORDERED = 331,
    SQL_TOKEN_OUTER = 332,
    SQL_TOKEN_PATH = 333,
    SQL_TOKEN_PREPARED = 334,
    SQL_TOKEN_RAW = 335,
    SQL_TOKEN_REAL = 336,
    SQL_TOKEN_REFERS = 337,
    SQL_TOKEN_REPEAT = 338,
    SQL_TOKEN_RETRY = 339,
    SQL_TOKEN_RIGHT = 340,
    SQL_TOKEN_REGEXP_LIKE = 341,
    SQL_TOKEN_ROW = 342,
    SQL_TOKEN_ROWS = 343,
    SQL_TOKEN_SECOND = 344,  // ansi
    SQL_TOKEN_SELECT = 345,
    SQL_TOKEN_SET = 346,
    SQL_TOKEN_SETUNREF = 347,
    SQL_TOKEN_SKIP = 348,
    SQL_TOKEN_SIZE = 349,
    SQL_TOKEN_STRING = 350,
    SQL_TOKEN_SUBHINT = 351,
    SQL_TOKEN_SUM = 352,
    SQL_TOKEN_SUBSTRING = 353,  // ansi
    SQL_TOKEN_TEXT_CONTENT = 354,
    SQL_TOKEN_THEN = 355,
    SQL_TOKEN_TIMESTAMP = 356,
    SQL_TOKEN_TO = 357,
    SQL_TOKEN_TRAILING = 358,
    SQL_TOKEN_TRIM = 359,
    SQL_TOKEN_UNION = 360,
    SQL_TOKEN_UNREF = 361,
    SQL_TOKEN_UPDATE = 362,
    SQL_TOKEN_UPPER = 363,  // ansi
    SQL_TOKEN_USE = 364,
    SQL_TOKEN_VARCHAR = 365,  // VARCHAR; VARCHARACTER (ansi)
    SQL_TOKEN_WHEN = 366,
    SQL_TOKEN_WHERE = 367,
    SQL_TOKEN_WITH = 368,
    SQL_TOKEN_YEAR = 369,  // ansi

    // Operators, punctuation and the tokens that carry a text (marked "text": the scanner sets the
    // token value's text).
    SQL_TOKEN_AMPERSAND = 370,             // &
    SQL_TOKEN_STAR = 371,                  // *
    SQL_TOKEN_BACKSLASH = 372,             // backslash
    SQL_TOKEN_COLON = 373,                 // :
    SQL_TOKEN_HASH_GT = 374,               // #>
    SQL_TOKEN_HASH_GE = 375,               // #>=
    SQL_TOKEN_HASH_LT = 376,               // #<
    SQL_TOKEN_HASH_LE = 377,               // #<=
    SQL_TOKEN_COMMA = 378,                 // ,
    SQL_TOKEN_COMPNR_COLUMN = 379,         // text: the company-number column word alone
    SQL_TOKEN_C_STRING_LITERAL = 380,      // text: C'...'
    SQL_TOKEN_DOLLAR = 381,                // $
    SQL_TOKEN_CONCAT = 382,                // ||
    SQL_TOKEN_EQ = 383,                    // =
    SQL_TOKEN_GT = 384,                    // >
    SQL_TOKEN_GE = 385,                    // >=
    SQL_TOKEN_HEX_LITERAL = 386,           // text: X'...' or X"..."
    SQL_TOKEN_NAMED_PARAMETER = 387,       // text: :digits or :name, colon included
    SQL_TOKEN_IDENTIFIER = 388,            // text
    SQL_TOKEN_QUALIFIED_IDENTIFIER = 389,  // text: a dotted name
    SQL_TOKEN_LBRACE = 390,                // {
    SQL_TOKEN_LBRACKET = 391,              // [
    SQL_TOKEN_LPAREN = 392,                // (
    SQL_TOKEN_LT = 393,                    // <
    SQL_TOKEN_LE = 394,                    // <=
    SQL_TOKEN_MINUS = 395,                 // -
    SQL_TOKEN_NE = 396,                    // <> and !=
    SQL_TOKEN_PARAMETER_MARKER = 397,      // ?
    SQL_TOKEN_DOT = 398,                   // .
    SQL_TOKEN_PLUS = 399,                  // +
    SQL_TOKEN_QUOTED_COMPNR = 400,         // text: "company_nr" in the ansi parse mode
    SQL_TOKEN_QUOTED_IDENTIFIER = 401,     // text: double-quoted, ansi parse mode, quotes included
    SQL_TOKEN_RBRACE = 402,                // }
    SQL_TOKEN_RBRACKET = 403,              // ]
    SQL_TOKEN_RPAREN = 404,                // )
    SQL_TOKEN_SEMICOLON = 405,             // ;
    SQL_TOKEN_SLASH = 406,                 // /
    SQL_TOKEN_STRING_LITERAL = 407,        // text, quotes included
    SQL_TOKEN_QUALIFIED_COMPNR = 408,      // text: name.<company-number column word>
    SQL_TOKEN_INTEGER_LITERAL = 409,       // text: up to 2147483647; TRUE and FALSE as "1" and "0"
    SQL_TOKEN_NUMERIC_LITERAL = 410,       // text: larger integers, decimals, exponents
    SQL_TOKEN_UNUSED = 411                 // numbered, never returned
};

// The lowest and highest code of a token (as opposed to an unmatched byte).
constexpr int kSQLFirstToken = SQL_TOKEN_ALIKE;
constexpr int kSQLLastToken = SQL_TOKEN_UNUSED;
