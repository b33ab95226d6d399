// How deeply a runtime condition or expression nests once written as a token string, in two
// measures. `levels`: the node itself is level 1, each operand, list element and subquery row
// source one level below its parent; a driver writes each level as a parenthesised or called
// part of its database's SQL, which that database's parser takes only so deep. `chained`: the
// same, except that the operands of AND and OR are as deep as a chain of them nests (the first
// as deep as there are operands), as a driver writes them for its database (a AND b AND c),
// whose expression trees are limited in depth. Measured by writing the node into a scratch
// string with a scratch outer-reference list, so nothing of the caller's changes; time and
// memory linear in the node's size. The encoders' exceptions pass on.
#pragma once

class SQLRSSCSearchCond;
class SQLRSSCValueExpr;

struct SQLTokenDepth {
    int levels;   // the deepest level, every operand one below its parent
    int chained;  // the deepest level, a chain's operands as deep as the chain nests
};

// The depth of `condition`'s token tree.
SQLTokenDepth SQLTokenNesting(SQLRSSCSearchCond *condition);
// The depth of `expression`'s token tree.
SQLTokenDepth SQLTokenNesting(SQLRSSCValueExpr *expression);

// The deepest condition or expression the library hands to a driver. What binds is the parser
// of our driver's database: its stack overflows at about 93 nested parentheses, and the driver
// writes one level of 32-bit arithmetic with five of them around its left operand (about seven
// parser entries around its right one), a function call, cast or comparison with one or two. A
// part nested deeper than kSQLMaxPushedLevels stays in the library, with room left for the
// statement around it.
constexpr int kSQLMaxPushedLevels = 10;
// Chains of AND and OR are written flat, and a flat chain of n operands is an expression tree
// n deep in the driver's database, which refuses trees deeper than 1,000: a part whose chains
// reach deeper than kSQLMaxPushedChain stays in the library.
constexpr int kSQLMaxPushedChain = 200;
