// Stand-in for the grammar until its module is added; see SQLGrammar.h.
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"

// Refuses every statement with a syntax error at the current line.
int SQLGrammarParse() {
    throw SQLExSyntaxError("42I00", "The SQL grammar is not available", sqlParser.lineNumber);
}
