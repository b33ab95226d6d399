// The two services that the statement parse entry takes from the scanner and the grammar.
//
// Both are supplied by the grammar's and the scanner's own modules; until those exist the
// definitions in SQLGrammarStandIn.cpp stand in for them (the stand-in grammar refuses every
// statement). Whoever adds the grammar removes that file.
#pragma once

// Runs the grammar over the text that ParseSQLStatement installed (the parser state of
// SQLParseEntry.h). Returns 0 when the text was accepted, the statement's root then being the top
// entry of the current delete stack; every syntax error and failed check leaves by exception.
int SQLGrammarParse();

// Empties the scanner's input buffer (position at its start, nothing read ahead), so that nothing
// of a previous statement text is returned for the next one.
void SQLScannerReset();
