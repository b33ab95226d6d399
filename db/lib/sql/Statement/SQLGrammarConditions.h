// The grammar's actions for hint clauses, the row limit of AS SET, the company-number
// restrictions of a WHERE condition and the INRANGE and LIKE predicates.
//
// Each routine runs while the grammar builds trees (never while it only recognises) and keeps
// the delete-stack discipline of SQLParseEntry.h: it pops the entries of the values it consumes,
// pushes what it makes immediately after making it, and leaves nothing unowned when it fails.
// Token arguments are the texts the scanner delivered (quotes and colons included); a `line` is
// the line of the token it comes with. Errors are SQLExSyntaxError (native 302) unless stated.
#pragma once

// ---- Hints --------------------------------------------------------------------------------------

// Starts a hint clause: a new SQLVTHints becomes the current hints (sqlParser.hints) and is
// pushed.
void SQLGrammarStartHints();

// The hints of the current clause. A hint given twice fails at the scanner line: "42I34"
// "Multiple row mode hints specified", "42I35" "... array fetching ...", "42I36" "... array size
// ...", "42I38" "... buffer size ...", "42I40" "... string ...", "42I41" "... ordered ...",
// "42I42" "Multiple 'no hints' hints specified".
void SQLGrammarHintRowMode(int firstRows);  // FIRST ROWS 1, ALL ROWS 0
void SQLGrammarHintArrayFetching(int on);   // ARRAY FETCHING 1, NO ARRAY FETCHING 0
void SQLGrammarHintOrdered();
void SQLGrammarHintNoHints();
// ARRAY SIZE n: n of 0 fails with "42I37" "Invalid array size 0. Size must be greater than or
// equal to 1" at the literal's line.
void SQLGrammarHintArraySize(const char *token, int line);
// BUFFER n ROWS: n of 0 fails with "42I39" "Invalid buffer size 0. Size must be greater than or
// equal to 1" at the literal's line.
void SQLGrammarHintBufferSize(const char *token, int line);
// A string literal: the driver's free text (the literal's content; a C string literal's escapes
// decoded as in expression literals).
void SQLGrammarHintString(const char *token, int isCString, int line);
// USE INDEX ... ON table [ASC|DESC]: a hint for the table (name lower-cased, at `line`) with the
// index numbers collected since the hint started and `direction` (1 ASC, 2 DESC, 0 none).
void SQLGrammarHintUseIndex(const char *table, int line, int direction);

// Stores the low byte of an index number at the next free place of the collected index numbers
// (sqlCollectedIndexNumbers) without counting it; the caller counts it (and refuses a fifth). Runs
// while recognising too: it only keeps grammar state.
void SQLGrammarCollectIndexNumber(const char *token);

// ---- AS SET WITH n ROWS -------------------------------------------------------------------------

// A literal row limit: below 1 fails with "QP050" "Invalid maximum rows value: <n>" at its line;
// beyond 32 bits with "42I05". Otherwise the parse info's limit.
void SQLGrammarSetSizeLiteral(const char *token, int line);
// A named parameter (":n") as the row limit: the statement's parameter of that name, typed
// INTEGER (string length 0, count 1), read at every execution.
void SQLGrammarSetSizeParameter(const char *token);

// ---- Company-number restrictions ----------------------------------------------------------------
// Each takes the company-number identifier that the grammar pushed for the restriction's left
// side and pushes an SQLVTSCCompnrSpec at the identifier's line.

// _compnr = :name (`token` the marker's text) or _compnr = ? (`token` null): the statement's
// parameter, typed INTEGER and listed among the company-number parameters.
void SQLGrammarCompnrParameter(const char *token);
// _compnr = n: n of 1000 or more fails with "42I79" "Invalid company number <n>" at the literal's
// line.
void SQLGrammarCompnrNumber(const char *token, int line);
// The numbers of _compnr IN (...): the first starts a list (an SQLVTSCCompnrList, pushed), the
// others are appended to the list on top of the delete stack. A number beyond 32 bits fails at
// once with "42I79" at its line.
void SQLGrammarCompnrListStart(const char *token, int line);
void SQLGrammarCompnrListAppend(const char *token, int line);
// _compnr IN (list): the first listed number of 1000 or more fails with "42I79" at the
// identifier's line; outside the ansi parse mode "42I82" "_compnr IN predicate is only allowed in
// parse mode 'ansi'" at the scanner line.
void SQLGrammarCompnrIn();

// ---- INRANGE and LIKE ---------------------------------------------------------------------------

// operand [NOT] INRANGE lower AND upper over the three row value constructors on top of the
// delete stack: SQLVTSCInRange at the operand's line, inside SQLVTSCNot when `negate` is 1.
void SQLGrammarPushInRange(int negate);

// The three LIKE forms.
enum SQLGrammarLikeForm { SQL_LIKE_PLAIN, SQL_LIKE_ALIKE, SQL_LIKE_REGEXP };
// operand [NOT] LIKE/ALIKE pattern [ESCAPE e], operand [NOT] REGEXP_LIKE pattern, over the
// operand's row, the pattern and (LIKE and ALIKE) the escape or null on top of the delete stack.
// ALIKE in the ansi parse mode fails with "42I82" "ALIKE predicate is not allowed in parse mode
// 'ansi'."; LIKE with an escape outside it with "42I82" "ANSI syntax for LIKE predicate requires
// parse mode 'ansi'." (both at the scanner line). The mode of the predicate: 1 for ALIKE, 0 for
// REGEXP_LIKE, for LIKE 1 in the ansi parse mode and 0 otherwise. The operand must be one
// expression ("42I08", see BuildLikePredicate).
void SQLGrammarPushLike(SQLGrammarLikeForm form, int negate);

// A pattern or escape written as a string literal: pushes its string constant (a C string
// literal's escapes decoded as in expression literals).
void SQLGrammarPushPatternLiteral(const char *token, int isCString, int line);
// An escape written as a string literal must hold exactly one byte: else "22019" "Invalid escape
// character '<content>'" at its line. Pushes its string constant.
void SQLGrammarPushEscapeLiteral(const char *token, int isCString, int line);
// A pattern or escape written as a parameter marker (`named` 1 for ":name"): pushes a reference
// to the statement's parameter.
void SQLGrammarPushPatternParameter(const char *token, int named, int line);
