// The root of every object the SQL parser makes for a statement: logical nodes, value
// expressions, search conditions, select items, sort specifications, SET clauses, hints and the
// table references of a FROM clause.
//
// Its fields: the line of the statement text (counted from 1) on which the parser recognised the
// element, 0 until the parser sets it (errors that an object raises about itself report this
// line); and the parser's count of the operators nested or chained in the element (see
// SQLParseOperatorDepth), which bounds how deep the tree below it is. Objects are deleted
// through the virtual destructor, which is how the parser's delete stack frees a half-built tree.
#pragma once

#include <cstdint>

class SQLVTObject {
  public:
    SQLVTObject() : lineNumber(0), operatorDepth(0) {}
    virtual ~SQLVTObject() {}

    int32_t lineNumber;
    int32_t operatorDepth;
};
