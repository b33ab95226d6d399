// How deeply a runtime condition or expression nests once written as a token string: the node
// itself is level 1, each operand, list element and subquery row source one level below its
// parent, as a driver reads the string; the operands of AND and OR as deep as a chain of them
// nests (the first as deep as there are operands), as a driver writes them for its database.
// Measured by writing the node into a scratch string with a scratch outer-reference list, so
// nothing of the caller's changes; time and memory linear in the node's size. The encoders'
// exceptions pass on.
#pragma once

class SQLRSSCSearchCond;
class SQLRSSCValueExpr;

// The deepest level of `condition`'s token tree.
int SQLTokenNesting(SQLRSSCSearchCond *condition);
// The deepest level of `expression`'s token tree.
int SQLTokenNesting(SQLRSSCValueExpr *expression);

// The deepest condition or expression the library hands to a driver: our driver refuses token
// trees nested deeper than 256 levels, counted from the outermost row source, so a part deeper
// than this stays in the library with room left for the row sources around it.
constexpr int kSQLMaxPushedNesting = 200;
