/*
 * Sorts the rows of a child node by the ORDER BY keys. Name resolution turns the parsed items,
 * names or 1-based numbers, into keys over 0-based output columns and, for a RETRY clause, also
 * has the child build a retry filter that is stored in the parse info. The array check and the row
 * source creation then work from the resolved keys, so they belong after resolution. The parsed
 * list and the resolved keys replace each other: once the keys exist, the parsed list is gone.
 */
#include "db/lib/sql/VTNode/SQLVTSort.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

// The where-used code of a column.
constexpr int kWhereUsedColumn = 3;

// The data-language parameter for a key over a column of `type` (noting its use), else null.
SQLParameter *LanguageFor(int type, SQLParseInfo *parseInfo) {
    // Only string keys depend on a language, so the statement is marked as using the data language
    // just when such a key occurs.
    if (type != ZSQL_ML_STRING) return nullptr;
    parseInfo->dataLanguageUsed = 1;
    return parseInfo->GetDataLanguageParameter();
}

// Deletes the saved values and parameters of a retry list made here, and the list.
void DeleteRetryList(SQLRetrySpecList *list) {
    // Serves a list that the parse info has not taken over yet; the list's own deletion does not
    // cover these two pointers, so they go first.
    for (int more = list->First(); more; more = list->Next()) {
        delete list->Current()->parameter;
        delete list->Current()->retryValue;
    }
    delete list;
}

}  // namespace

SQLVTSortSpec::~SQLVTSortSpec() {
    // The language parameter is not deleted here: it was handed out by the parse info and is
    // merely borrowed.
    delete identifier;
}

void SQLVTSortSpec::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "SortSpec(";
    if (identifier != nullptr) {
        trace << identifier->GetFullName();
    } else {
        // The number is 1-based in a parsed item and 0-based in a resolved key: ORDER BY 2 DESC
        // over a non-string column prints SortSpec(2, DESCENDING) before resolution and
        // SortSpec(1, DESCENDING) after it.
        trace << static_cast<int>(column);
        if (language != nullptr) {
            trace << ", language: ";
            language->Print();
        }
    }
    trace << (descending ? ", DESCENDING)" : ", ASCENDING)");
}

SQLVTSortSpecList::~SQLVTSortSpecList() {
    for (int i = 0; i < specs.Count(); ++i) delete specs[i];
}

void SQLVTSortSpecList::Append(SQLVTSortSpec *spec) {
    // The guard deletes the spec if growing the array throws; once the array holds the pointer,
    // the guard must let go or the spec would be deleted twice.
    std::unique_ptr<SQLVTSortSpec> guard(spec);
    specs.Append(spec);
    guard.release();
}

SQLVTSort::SQLVTSort(SQLVTNode *child, SQLVTSortSpecList *sortSpecList)
    : child_(child), sortSpecList_(sortSpecList), specs_(nullptr) {}

SQLVTSort::~SQLVTSort() {
    delete child_;
    delete sortSpecList_;
    DeleteSpecs(specs_);
}

void SQLVTSort::DeleteSpecs(Array<SQLVTSortSpec *> *specs) {
    if (specs == nullptr) return;
    for (int i = 0; i < specs->Count(); ++i) delete (*specs)[i];
    delete specs;
}

SQLVTNode *SQLVTSort::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTSort::BuildRetryFilter() called");
    return nullptr;
}

SQLVTNode *SQLVTSort::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                          List<const char *> *tableNames,
                                          SQLWhereUsedFunc whereUsed) {
    // The child goes first because the keys are looked up among its output columns in the scope.
    // It may also return a different node, which has to replace the old pointer.
    child_ = child_->MapColumnNamesToIds(scope, parseInfo, flags, tableNames, whereUsed);
    // Keys are collected in a local array, so an error leaves specs_ and the parsed list as they
    // were.
    auto *specs = new Array<SQLVTSortSpec *>(10);
    const int retryMode = sortSpecList_->retryMode;
    SQLRetrySpecList *list = nullptr;
    bool newList = false;
    try {
        if (retryMode != 0) {
            if (child_->IsGroupByQuery())
                throw SQLExSyntaxError("42I83", "RETRY clause not allowed in grouped query", 0);
            list = parseInfo->GetRetrySpecs();
            // An existing list is used as it stands. Only a list made here gets the order items
            // and saved values, and only such a list is deleted on failure; newList carries both
            // facts.
            if (list == nullptr) {
                list = new SQLRetrySpecList;
                newList = true;
            }
        }
        // Appends one resolved key over output column `c` of `type`.
        auto addKey = [&](int c, int type, int descending) {
            std::unique_ptr<SQLVTSortSpec> spec(
                new SQLVTSortSpec(LanguageFor(type, parseInfo), c, descending));
            specs->Append(spec.get());
            spec.release();
            if (newList) list->AddOrderItem(c, descending);
        };
        Array<SQLVTSortSpec *> &items = sortSpecList_->specs;
        for (int k = 0; k < items.Count(); ++k) {
            SQLVTSortSpec *item = items[k];
            if (item->identifier != nullptr) {
                SQLVTSCIdentifier *id = item->identifier;
                SQLVTColumnInfo info;
                // Only the child's own output names count: an answer from an enclosing query's
                // level is no column of the SELECT clause.
                int found =
                    scope->GetColumnInfo(id->GetQualifier(), id->GetColumnPart(), id->GetFullName(),
                                         id->HasSeparateParts(), id->lineNumber, &info, 0) &&
                    info.depth == 0;
                // A select list answers its plain columns only; a combined column of its source
                // whose parts are all projected is an output column too.
                if (!found) {
                    // The first lookup may have filled the record from an enclosing query's level,
                    // and that answer must not leak into the second attempt.
                    info.Clear();
                    try {
                        found = scope->GetLevel(0)->GetCombinedColumnInfo(
                            id->GetQualifier(), id->GetColumnPart(), &info);
                    } catch (const SQLExSyntaxError &e) {
                        // Levels throw at position 0; this direct call bypasses the scope's
                        // lookup, so the name's line is put in here.
                        throw SQLExSyntaxError(e.SqlState(), e.MessageText(), id->lineNumber);
                    }
                }
                if (!found)
                    throw SQLExSyntaxError("42I23",
                                           String("ORDER BY column '") + id->GetFullName() +
                                               "' is not in SELECT clause",
                                           id->lineNumber);
                if (info.isCombined) {
                    // A combined column becomes one key per part, in part order and with the
                    // item's direction: parts 4 and 2 with DESC sort by column 4 descending, then
                    // by column 2 descending.
                    for (int p = 0; p < info.PartCount(); ++p) {
                        SQLVTColumnInfo part;
                        scope->GetColumnInfoByPos(info.PartId(p), &part);
                        addKey(info.PartId(p), part.descriptor.GetType(), item->descending);
                    }
                    // Reported once for the whole combined column, as table.name, and not for its
                    // parts.
                    if (whereUsed != nullptr && info.GetTableName() != nullptr) {
                        String text(info.GetTableName());
                        text += ".";
                        text += info.combinedName;
                        whereUsed(text.Text(), kWhereUsedColumn);
                    }
                } else {
                    addKey(info.columnId, info.descriptor.GetType(), item->descending);
                }
            } else {
                const int n = item->column;
                // With 3 output columns, ORDER BY 3 gives index 2 and passes, while 0 gives -1 and
                // 4 gives 3, and both are refused.
                if (n - 1 < 0 || n - 1 >= scope->GetNumCols())
                    throw SQLExSyntaxError("42I22",
                                           String("The ORDER BY number ") + SQLUtil::IntToText(n) +
                                               " is an invalid number. It must be between 1 and " +
                                               SQLUtil::IntToText(child_->GetNumCols()),
                                           item->lineNumber);
                SQLVTColumnInfo info;
                scope->GetColumnInfoByPos(n - 1, &info);
                addKey(n - 1, info.descriptor.GetType(), item->descending);
            }
        }
        if (retryMode != 0) {
            // Has to wait until the loop has added the order items, and has to precede the filter,
            // which is built from this list.
            if (newList) list->CreateSavedValues();
            SQLVTNode *filter = child_->BuildRetryFilter(parseInfo, retryMode, list);
            parseInfo->SetRetryData(filter, list, retryMode);
            newList = false;  // the parse info owns the list now
        }
    } catch (...) {
        // Frees the keys gathered so far; a list that came from the parse info is left alone.
        DeleteSpecs(specs);
        if (newList) DeleteRetryList(list);
        throw;
    }
    // Nothing was replaced until now. From here on the parsed list is null, so this method cannot
    // run a second time on the same node.
    DeleteSpecs(specs_);
    specs_ = specs;
    delete sortSpecList_;
    sortSpecList_ = nullptr;
    return this;
}

void SQLVTSort::CheckArrays() {
    child_->CheckArrays();
    if (specs_ == nullptr) return;
    for (int i = 0; i < specs_->Count(); ++i) {
        const SQLColumnDescriptor *d = child_->GetColumnDescriptor((*specs_)[i]->column);
        // String columns pass at any depth; a column of another type is refused from depth 2
        // upward.
        if (d != nullptr && d->GetType() != ZSQL_ML_STRING && d->GetDepth() > 1)
            throw SQLException("42I47", 302, "Order by on array column not allowed");
    }
}

SQLRowSource *SQLVTSort::DoCreateRS() {
    auto list = std::make_unique<SQLSortSpecList>();
    for (int i = 0; specs_ != nullptr && i < specs_->Count(); ++i) {
        const SQLVTSortSpec *spec = (*specs_)[i];
        // Stays -1 for keys without a language. The parameter's value is read now, when the row
        // source is made, not during resolution: a descending key over column 2 without a language
        // becomes {2, -1, 1}.
        int language = -1;
        if (spec->language != nullptr) language = spec->language->GetInteger();
        list->Append(SQLSortSpec{spec->column, language, spec->descending});
    }
    std::unique_ptr<SQLRowSource> child(child_->CreateRS());
    // The constructor gets plain pointers while the guards still own both objects, so a failure
    // here frees them; the guards let go only once the sort exists.
    SQLRowSource *sort = new SQLRSSort(child.get(), list.get(), 1);
    child.release();
    list.release();
    return sort;
}

void SQLVTSort::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    SQLVTPrintOpen("VTSort");
    auto printSpecs = [&trace](const Array<SQLVTSortSpec *> &specs) {
        SQLVTPrintNewLine();
        trace << "SortSpecs:";
        trace.Indent();
        for (int i = 0; i < specs.Count(); ++i) {
            trace.EndLine();
            specs[i]->Print();
        }
        trace.Unindent();
    };
    // Before resolution the first call prints the parsed items, afterwards the second prints the
    // resolved keys.
    if (sortSpecList_ != nullptr) printSpecs(sortSpecList_->specs);
    if (specs_ != nullptr) printSpecs(*specs_);
    SQLVTPrintNewLine();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    trace.Unindent();
    SQLVTPrintNewLine();
    SQLVTPrintClose();
}
