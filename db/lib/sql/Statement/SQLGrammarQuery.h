// Builders that the grammar's actions call for the parts of a query specification: the select
// items (a value, table.*, the company-number column, each with its column alias and result
// parameter), the set functions, the company-number names and the GROUP BY list while it is
// collected on the delete stack.
//
// Every builder owns the objects it is given from the call on: on failure it deletes them and
// what it made, and the exception passes on. Texts are only read; the scanner keeps them.
#pragma once

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/VTSC/SQLVTSCSetFuncSpec.h"

class SQLVTGroupByList;
class SQLVTSCIdentifier;
class SQLVTSCValueExpr;
class SQLVTSelectItem;
class SQLVTSelectList;

// The GROUP BY identifiers while the grammar reads them: a delete-stack entry that owns the list
// until the query specification takes it.
class SQLGrammarGroupByItems : public SQLVTObject {
  public:
    // An empty list (std::bad_alloc passes on).
    SQLGrammarGroupByItems();
    SQLGrammarGroupByItems(const SQLGrammarGroupByItems &) = delete;
    SQLGrammarGroupByItems &operator=(const SQLGrammarGroupByItems &) = delete;
    // Deletes the list with its identifiers when it was not taken.
    ~SQLGrammarGroupByItems() override;

    // Appends `identifier` (owned from the call on; deleted when the list cannot grow). Not after
    // Take.
    void Append(SQLVTSCIdentifier *identifier);
    // The list in written order, owned by the caller; null on a second call.
    SQLVTGroupByList *Take();

  private:
    SQLVTGroupByList *list_;
};

// The company-number column written `column` (a quoted token when `quoted` is 1, its quotes
// removed) with the table name `qualifier` or null, as an identifier at `line`. SQLExSyntaxError
// "42I00" for a name that is empty or holds a byte outside printable ASCII.
SQLVTSCIdentifier *BuildCompnrIdentifier(const char *qualifier, const char *column, int quoted,
                                         int line);

// A column alias (a name token, quoted when `quoted` is 1) or a result parameter (`text` of a
// named parameter token, its leading ':' dropped when `parameter` is 1) as a one-part identifier
// at `line`; null when `text` is null. "42I00" as BuildCompnrIdentifier.
SQLVTSCIdentifier *BuildItemName(const char *text, int quoted, int parameter, int line);

// The select item table.*: kind 1 over the identifier `qualifier`.`*`, at `line`.
SQLVTSelectItem *BuildQualifiedStarItem(const char *qualifier, int line);

// The select item of a value expression with its alias and result parameter (each may be null):
// a column item (kind 2) when the value is a plain name, unless `parseFlags` hold 0x40 and the
// name is written like an array element, name(digits); else an expression item (kind 3). The
// item takes the value's line.
SQLVTSelectItem *BuildValueSelectItem(SQLVTSCValueExpr *value, SQLVTSCIdentifier *alias,
                                      SQLVTSCIdentifier *resultParameter, int parseFlags);

// The select item of the company-number column (kind 4) with its alias and result parameter (each
// may be null), at the identifier's line.
SQLVTSelectItem *BuildCompnrSelectItem(SQLVTSCIdentifier *identifier, SQLVTSCIdentifier *alias,
                                       SQLVTSCIdentifier *resultParameter);

// A set function: `kind` 0 MIN, 1 MAX, 2 SUM, 3 AVG, 4 COUNT over `argument`, or COUNT(*) when
// `argument` is null; at the argument's line, or at `line` for COUNT(*).
SQLVTSCSetFuncSpec *BuildSetFunction(int kind, SQLVTSCValueExpr *argument, int line);

// Marks `list` (the select list being read) with the set functions its query nesting level has
// seen so far (the grammar state of SQLGrammar.h): setFunctionFlag for any set function,
// minMaxSumAvgFlag for AVG, MAX, MIN or SUM of an argument. Called after each item, so set
// functions of a later HAVING clause do not reach the list.
void SQLGrammarNoteSetFunctions(SQLVTSelectList *list);
