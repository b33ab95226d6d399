// The two services that the statement parse entry takes from the scanner and the grammar.
//
// The grammar is supplied by its own module; until it exists the definition in
// SQLGrammarStandIn.cpp stands in for it (the stand-in refuses every statement). Whoever adds the
// grammar removes that file. The scanner's reset lives in SQLScanner.cpp.
#pragma once

// Runs the grammar over the text that ParseSQLStatement installed (the parser state of
// SQLParseEntry.h). Returns 0 when the text was accepted, the statement's root then being the top
// entry of the current delete stack; every syntax error and failed check leaves by exception.
int SQLGrammarParse();

// Empties the scanner (no current token, nothing read ahead) and frees the copies of the token
// texts it handed out, so that nothing of a previous statement text is returned for the next one.
// ParseSQLStatement runs it before a new text and again when the parse returns or throws.
void SQLScannerReset();
