// The select list of a query specification as the parser records it: one SQLVTSelectItem per item
// in source order (star, table.*, a column name, a value expression or the company-number pseudo
// column), each with its optional column alias and result parameter (":name"). The items stay
// unresolved until the projection node (SQLVTProject) reads them by kind, takes out what it keeps
// and deletes the list.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/Array.h"

class SQLVTSCIdentifier;
class SQLVTSCValueExpr;

class SQLVTSelectItem : public SQLVTObject {
  public:
    enum Kind {
        kStar = 0,  // *
        kQualifiedStar =
            1,            // table.*: the identifier's qualifier (else its whole name) is the table
        kColumn = 2,      // a column name
        kExpression = 3,  // a value expression
        kCompnr = 4       // the company-number pseudo column, plain or qualified
    };

    // The star: kind 0, no identifier, expression, result parameter or alias.
    SQLVTSelectItem();
    // A qualified star (kind 1, `identifier` only), a column name (kind 2) or the company-number
    // column (kind 4). Takes every non-null pointer; allocates nothing, so nothing can be lost.
    SQLVTSelectItem(int kind, SQLVTSCIdentifier *identifier, SQLVTSCIdentifier *resultParameter,
                    SQLVTSCIdentifier *alias);
    // A value expression (kind 3); takes every non-null pointer.
    SQLVTSelectItem(SQLVTSCValueExpr *expression, SQLVTSCIdentifier *resultParameter,
                    SQLVTSCIdentifier *alias);
    SQLVTSelectItem(const SQLVTSelectItem &) = delete;
    SQLVTSelectItem &operator=(const SQLVTSelectItem &) = delete;
    // Deletes identifier, expression, result parameter and alias when present.
    ~SQLVTSelectItem() override;

    int GetKind() const { return kind_; }
    // The name (kinds 1, 2 and 4), borrowed; null for kinds 0 and 3.
    SQLVTSCIdentifier *GetIdentifier() const { return identifier_; }
    // The expression (kind 3), borrowed; null for the other kinds and after TakeExpression.
    SQLVTSCValueExpr *GetExpression() const { return expression_; }
    SQLVTSCIdentifier *GetResultParameter() const { return resultParameter_; }
    SQLVTSCIdentifier *GetAlias() const { return alias_; }
    // The name of the result parameter (new[], owned by the caller); the parameter's identifier
    // is deleted and the field cleared. Null when there is none (a second call returns null).
    // On std::bad_alloc the item is unchanged.
    char *TakeResultParameter();
    // The alias text, the same way.
    char *TakeAlias();
    // The expression (kind 3), owned by the caller from now on; the field is cleared.
    SQLVTSCValueExpr *TakeExpression();

    // "VTSelectItem(" then "*", the identifier's name or the expression's print; ",\"alias\"" or
    // ",NULL"; ",:name" or ",NULL"; ")".
    void Print();

  private:
    int32_t kind_;
    SQLVTSCIdentifier *identifier_;
    SQLVTSCValueExpr *expression_;
    SQLVTSCIdentifier *resultParameter_;
    SQLVTSCIdentifier *alias_;
};

class SQLVTSelectList : public SQLVTObject {
  public:
    // Both flags 0, no items.
    SQLVTSelectList() : setFunctionFlag(0), minMaxSumAvgFlag(0), items_(10) {}
    SQLVTSelectList(const SQLVTSelectList &) = delete;
    SQLVTSelectList &operator=(const SQLVTSelectList &) = delete;
    // Deletes every item.
    ~SQLVTSelectList() override;

    // Appends `item` at the end; the list owns it from the call on (also when growing the array
    // fails, in which case the item is deleted before std::bad_alloc passes on).
    void Append(SQLVTSelectItem *item);
    int GetCount() const { return items_.Count(); }
    // Item i (0 <= i < GetCount(); not checked), owned by the list.
    SQLVTSelectItem *GetItem(int i) const { return items_[i]; }

    int32_t setFunctionFlag;   // a set function occurs in this level's select list
    int32_t minMaxSumAvgFlag;  // AVG, MAX, MIN or SUM of an argument occurs there

  private:
    Array<SQLVTSelectItem *> items_;
};
