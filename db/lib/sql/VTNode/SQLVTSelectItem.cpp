/*
 * Holds the parsed items of a select list until projection takes them over. An item owns its
 * identifiers and expression; each Take method hands one part to the caller and clears the field,
 * so the destructor deletes just what was left behind. The list in turn owns its items and frees
 * them with itself.
 */
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLVTSelectItem::SQLVTSelectItem()
    : kind_(kStar),
      identifier_(nullptr),
      expression_(nullptr),
      resultParameter_(nullptr),
      alias_(nullptr) {}

SQLVTSelectItem::SQLVTSelectItem(int kind, SQLVTSCIdentifier *identifier,
                                 SQLVTSCIdentifier *resultParameter, SQLVTSCIdentifier *alias)
    : kind_(kind),
      identifier_(identifier),
      expression_(nullptr),
      resultParameter_(resultParameter),
      alias_(alias) {}

SQLVTSelectItem::SQLVTSelectItem(SQLVTSCValueExpr *expression, SQLVTSCIdentifier *resultParameter,
                                 SQLVTSCIdentifier *alias)
    : kind_(kExpression),
      identifier_(nullptr),
      expression_(expression),
      resultParameter_(resultParameter),
      alias_(alias) {}

SQLVTSelectItem::~SQLVTSelectItem() {
    delete identifier_;
    delete expression_;
    delete resultParameter_;
    delete alias_;
}

namespace {

// The name of `*field` (new[]) after deleting the identifier; null when absent.
char *TakeName(SQLVTSCIdentifier **field) {
    if (*field == nullptr) return nullptr;
    // Copied before the identifier is deleted: the text is read through the identifier, and a
    // failed allocation here leaves the field as it was.
    char *name = SQLStrDup((*field)->GetFullName());
    delete *field;
    *field = nullptr;
    return name;
}

}  // namespace

char *SQLVTSelectItem::TakeResultParameter() {
    return TakeName(&resultParameter_);
}

char *SQLVTSelectItem::TakeAlias() {
    return TakeName(&alias_);
}

SQLVTSCValueExpr *SQLVTSelectItem::TakeExpression() {
    SQLVTSCValueExpr *expression = expression_;
    expression_ = nullptr;
    return expression;
}

void SQLVTSelectItem::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "VTSelectItem(";
    // The last branch serves kinds 1, 2 and 4. A column price with alias p and no result parameter
    // prints as VTSelectItem(price,"p",NULL).
    if (kind_ == kStar)
        trace << "*";
    else if (kind_ == kExpression && expression_ != nullptr)
        expression_->Print();
    else if (identifier_ != nullptr)
        trace << identifier_->GetFullName();
    if (alias_ != nullptr)
        trace << ",\"" << alias_->GetFullName() << "\"";
    else
        trace << ",NULL";
    if (resultParameter_ != nullptr)
        trace << ",:" << resultParameter_->GetFullName();
    else
        trace << ",NULL";
    trace << ")";
}

SQLVTSelectList::~SQLVTSelectList() {
    for (int i = 0; i < items_.Count(); ++i) delete items_[i];
}

void SQLVTSelectList::Append(SQLVTSelectItem *item) {
    // Growing the array can throw while the item is not yet in the list, where the destructor
    // would not reach it; it is deleted here and the error passed on.
    try {
        items_.Append(item);
    } catch (...) {
        delete item;
        throw;
    }
}
