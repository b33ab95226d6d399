// The ORDER BY of a query: the sort items as the parser reads them (SQLVTSortSpec in an
// SQLVTSortSpecList, a column name or a 1-based column number, ascending or descending, plus the
// mode of a RETRY clause) and the node SQLVTSort that resolves them against the output columns
// of its child (a projection or a union) and becomes an SQLRSSort row source.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/include/Array.h"

class SQLParameter;
class SQLVTSCIdentifier;

// One ORDER BY item. Parser form: a name (identifier set) or the number as written (column,
// 1-based). Resolved form: no identifier, the output position (0-based) and, for a
// multi-language column, the statement's data-language parameter (borrowed from the parse info).
class SQLVTSortSpec : public SQLVTObject {
  public:
    // A named item; takes the identifier.
    SQLVTSortSpec(SQLVTSCIdentifier *identifier, int descending)
        : identifier(identifier), column(0), language(nullptr), descending(descending) {}
    // A numbered item (column as written) or a resolved one (column from 0).
    SQLVTSortSpec(SQLParameter *language, int column, int descending)
        : identifier(nullptr), column(column), language(language), descending(descending) {}
    SQLVTSortSpec(const SQLVTSortSpec &) = delete;
    SQLVTSortSpec &operator=(const SQLVTSortSpec &) = delete;
    // Deletes the identifier.
    ~SQLVTSortSpec() override;
    // "SortSpec(" with the identifier's full text, or the number and, with a language,
    // ", language: " and the parameter; then ", DESCENDING)" or ", ASCENDING)".
    void Print() const;

    SQLVTSCIdentifier *identifier;
    int32_t column;
    SQLParameter *language;
    int32_t descending;
};

// The ORDER BY items in the order written (owned) and the RETRY mode (0: no RETRY clause).
class SQLVTSortSpecList : public SQLVTObject {
  public:
    SQLVTSortSpecList() : specs(10), retryMode(0) {}
    SQLVTSortSpecList(const SQLVTSortSpecList &) = delete;
    SQLVTSortSpecList &operator=(const SQLVTSortSpecList &) = delete;
    // Deletes every item.
    ~SQLVTSortSpecList() override;
    // Appends `spec`, owned from the call on (deleted when the append fails).
    void Append(SQLVTSortSpec *spec);
    void SetRetryMode(int mode) { retryMode = mode; }

    Array<SQLVTSortSpec *> specs;
    int32_t retryMode;
};

class SQLVTSort : public SQLVTNode {
  public:
    // Takes the child and the parser's list.
    SQLVTSort(SQLVTNode *child, SQLVTSortSpecList *sortSpecList);
    // Deletes the child, the parser's list (while present) and the resolved items.
    ~SQLVTSort() override;

    // Internal error "SQLVTSort::BuildRetryFilter() called".
    SQLVTNode *BuildRetryFilter(SQLParseInfo *parseInfo, int retryMode,
                                List<SQLRetrySpec> *retrySpecs) override;
    // SQLRSSort over the child's row source, one key per resolved item (the data-language index
    // of the current execution for a multi-language column, else -1), NULLs after data. Owned by
    // the caller; on failure nothing is left behind.
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override {
        return child_->GetColumnDescriptor(position);
    }
    int GetNumCols() override { return child_->GetNumCols(); }
    int IsForUpdate() override { return child_->IsForUpdate(); }
    // "VTSort(", "SortSpecs:" with the parser's or the resolved items, "Child:" with the
    // child's print, ")".
    void Print() override;
    // Resolves the child (which leaves its output level on the scope), then every item against
    // that level: a name through the scope ("42I23" "ORDER BY column '<name>' is not in SELECT
    // clause" when it is not an output column; a combined column gives one key per part), a
    // number n in 1 .. the level's column count ("42I22" "The ORDER BY number <n> is an invalid
    // number. It must be between 1 and <count>"). With RETRY: "42I83" "RETRY clause not allowed
    // in grouped query" (line 0) for a grouped child; otherwise the retry specifications (a new
    // list, or the parse info's) and the child's retry filter go to the parse info. The parser's
    // list is deleted. Returns this node; on failure the resolved items and a retry list made
    // here are deleted.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *tableNames,
                                   SQLWhereUsedFunc whereUsed) override;
    void DeriveTypes() override { child_->DeriveTypes(); }
    // The child's check; then "42I47" "Order by on array column not allowed" (SQLException,
    // native 302) for a key whose column is an array of more than one element.
    void CheckArrays() override;
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) override {
        child_->SetIndexHintsOnTables(indexHints);
    }

    SQLVTNode *GetChild() const { return child_; }
    // The resolved items (null before name resolution).
    const Array<SQLVTSortSpec *> *GetSpecs() const { return specs_; }

  private:
    static void DeleteSpecs(Array<SQLVTSortSpec *> *specs);

    SQLVTNode *child_;
    SQLVTSortSpecList *sortSpecList_;
    Array<SQLVTSortSpec *> *specs_;
};
