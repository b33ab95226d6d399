// How Prepare reaches the parser and the query analysis: parsing a text into a logical tree,
// resolving the tree's names and checking it. The three steps form one replaceable entry, so
// that the statement layer can run without the full grammar and analysis (tests install their
// own steps that count parses and hand back a tree of their own).
#pragma once

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLParseInfo;

struct SQLPrepareSteps {
    // Parses `text` under the parse-mode word into `parseInfo`; returns the root (caller owns
    // it). Throws SQLExSyntaxError and the parser's other failures.
    SQLVTNode *(*parse)(const char *text, int mode, SQLParseInfo *parseInfo);
    // Resolves the names of the tree from an empty scope with the name-resolution flags and the
    // where-used callback (or null); returns the node that stands in the root's place.
    SQLVTNode *(*resolveNames)(SQLVTNode *root, SQLParseInfo *parseInfo, int flags,
                               SQLWhereUsedFunc whereUsed);
    // The check pass of the resolved tree.
    void (*checkTree)(SQLVTNode *root);
};

// The steps Prepare uses now.
const SQLPrepareSteps &SQLCurrentPrepareSteps();
// Installs other steps (null restores the parser's and the analysis' own); returns the steps
// installed before. The caller keeps `steps` alive while they are installed.
const SQLPrepareSteps *SQLSetPrepareSteps(const SQLPrepareSteps *steps);
