/*
 * Gives column references in a tree of scalar nodes the descriptor of the column they name. The
 * reference's level selects a row source, its column number selects the descriptor there, and a
 * number that fits nothing raises an exception.
 */
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"

#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"

void SQLRSLookupColDescsVisitor::VisitColumnRef(SQLRSSCColumnRef *reference) {
    // A reference the analysis numbered wrongly is refused here, never read past the row
    // source's columns.
    SQLRowSource *source = GetRowSource(-reference->GetLevel());
    const int column = reference->GetColumn();
    // For a source of three columns, 0 to 2 pass and 3 is refused.
    if (source == nullptr || column < 0 || column >= source->GetNumCols())
        throw SQLExUnsupported(
            String(("Column reference of level " + std::to_string(reference->GetLevel()) +
                    " and column " + std::to_string(column) + " names no column of a row source")
                       .c_str()));
    const SQLColumnDescriptor *descriptor = source->GetColumnDescriptor(column);
    if (descriptor == nullptr)
        throw SQLExUnsupported(String(("Column " + std::to_string(column) + " of " +
                                       source->ClassName() + " has no descriptor")
                                          .c_str()));
    reference->SetDescriptor(*descriptor);
}

void SQLRSLookupColDescsVisitor::VisitCloner(SQLRSCloner *cloner) {
    cloner->GetTemplate()->Accept(this);
    // Drops one row source after the template's walk, so that it does not shift the levels of
    // references visited later.
    PopRowSources(1);
}
