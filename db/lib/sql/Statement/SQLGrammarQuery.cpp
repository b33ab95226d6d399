/*
 * Builds the parse-tree pieces for GROUP BY lists, names, select items and set functions from
 * token texts and finished expressions. Name texts become tokens through NameToken, tokens become
 * identifiers through NewIdentifier, and the select-item builders wrap identifiers or values.
 * Parts stay under guards until the object that takes them exists, so a failure on the way deletes
 * them. SQLGrammarNoteSetFunctions differs in that it builds nothing: it copies what the shared
 * parser state has noted for the current query level onto a finished select list.
 */
#include "db/lib/sql/Statement/SQLGrammarQuery.h"

#include <memory>
#include <new>

#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/VTNode/SQLVTGroup.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCSetFuncSpec.h"

namespace {

// A name token at `line`: a copy of `text`, or its content without the quotes when `quoted`.
std::unique_ptr<SQLVTSCIdentifier::String> NameToken(const char *text, int quoted, int line) {
    std::unique_ptr<SQLVTSCIdentifier::String> token;
    if (quoted) {
        // UnquoteLiteral returns a new[] text. The token takes that buffer over instead of copying
        // it, so the guard lets go once the token exists; the unquoted branch leaves text with its
        // owner.
        std::unique_ptr<char[]> unquoted(UnquoteLiteral(text));
        token.reset(new SQLVTSCIdentifier::String(unquoted.get()));
        unquoted.release();
    } else {
        token.reset(new SQLVTSCIdentifier::String(text));
    }
    token->lineNumber = line;
    return token;
}

// An identifier of a column token and an optional qualifier token; both consumed on success,
// freed by their guards on failure.
SQLVTSCIdentifier *NewIdentifier(std::unique_ptr<SQLVTSCIdentifier::String> column,
                                 std::unique_ptr<SQLVTSCIdentifier::String> qualifier) {
    // Passed with get() and released afterwards: if the allocation or the constructor throws, both
    // guards still own their tokens. The qualifier may be null.
    auto *identifier = new SQLVTSCIdentifier(column.get(), qualifier.get());
    column.release();
    qualifier.release();
    return identifier;
}

}  // namespace

SQLGrammarGroupByItems::SQLGrammarGroupByItems() : list_(new SQLVTGroupByList) {}

// Deletes the list only if Take was not called, as when parsing stops half way; after Take the
// pointer is null.
SQLGrammarGroupByItems::~SQLGrammarGroupByItems() {
    delete list_;
}

// Owns the identifier from the call on, even when it fails. Must not be called after Take, which
// leaves no list to append to.
void SQLGrammarGroupByItems::Append(SQLVTSCIdentifier *identifier) {
    try {
        list_->Append(identifier);
    } catch (...) {
        delete identifier;
        throw;
    }
}

// Hands the list to the caller and forgets it, so the destructor cannot delete it as well. A
// second call returns null.
SQLVTGroupByList *SQLGrammarGroupByItems::Take() {
    SQLVTGroupByList *list = list_;
    list_ = nullptr;
    return list;
}

SQLVTSCIdentifier *BuildCompnrIdentifier(const char *qualifier, const char *column, int quoted,
                                         int line) {
    // Only the column can be quoted; the qualifier is always copied as it stands.
    std::unique_ptr<SQLVTSCIdentifier::String> columnToken = NameToken(column, quoted, line);
    std::unique_ptr<SQLVTSCIdentifier::String> qualifierToken;
    if (qualifier != nullptr) qualifierToken = NameToken(qualifier, 0, line);
    return NewIdentifier(std::move(columnToken), std::move(qualifierToken));
}

SQLVTSCIdentifier *BuildItemName(const char *text, int quoted, int parameter, int line) {
    // No text means no name, and the null result is accepted as an absent alias or result
    // parameter by the item builders.
    if (text == nullptr) return nullptr;
    // The colon of a parameter is a marker and not part of its name: ":total" is stored as
    // "total".
    if (parameter && text[0] == ':') ++text;
    return NewIdentifier(NameToken(text, quoted, line), nullptr);
}

SQLVTSelectItem *BuildQualifiedStarItem(const char *qualifier, int line) {
    // The star is stored as an ordinary column name, so t.* becomes column "*" with qualifier "t".
    // Both tokens are guarded temporaries, so if one fails the other is freed.
    std::unique_ptr<SQLVTSCIdentifier> identifier(
        NewIdentifier(NameToken("*", 0, line), NameToken(qualifier, 0, line)));
    auto *item =
        new SQLVTSelectItem(SQLVTSelectItem::kQualifiedStar, identifier.get(), nullptr, nullptr);
    identifier.release();
    item->lineNumber = line;
    return item;
}

// A plain column becomes a column item and anything else an expression item. alias and
// resultParameter may be null, value may not.
SQLVTSelectItem *BuildValueSelectItem(SQLVTSCValueExpr *value, SQLVTSCIdentifier *alias,
                                      SQLVTSCIdentifier *resultParameter, int parseFlags) {
    std::unique_ptr<SQLVTSCValueExpr> valueGuard(value);
    std::unique_ptr<SQLVTSCIdentifier> aliasGuard(alias);
    std::unique_ptr<SQLVTSCIdentifier> resultGuard(resultParameter);
    // identifier is value itself seen as an identifier, not a second object, so only valueGuard
    // covers it.
    SQLVTSCIdentifier *identifier = value->AsIdentifier();
    // With this flag set, a name with an index suffix is treated as an expression item, so the
    // array element is not taken for a column.
    if (identifier != nullptr && (parseFlags & SQL_PARSE_ARRAY_ELEMENT_ITEMS) &&
        identifier->HasIndexSuffix())
        identifier = nullptr;
    // The constructors allocate nothing: once the item exists it owns every part.
    SQLVTSelectItem *item =
        identifier != nullptr
            ? new SQLVTSelectItem(SQLVTSelectItem::kColumn, identifier, resultParameter, alias)
            : new SQLVTSelectItem(value, resultParameter, alias);
    // Released only after the item is made; a failed allocation above leaves all three to their
    // guards.
    valueGuard.release();
    aliasGuard.release();
    resultGuard.release();
    item->lineNumber = value->lineNumber;
    return item;
}

SQLVTSelectItem *BuildCompnrSelectItem(SQLVTSCIdentifier *identifier, SQLVTSCIdentifier *alias,
                                       SQLVTSCIdentifier *resultParameter) {
    std::unique_ptr<SQLVTSCIdentifier> identifierGuard(identifier);
    std::unique_ptr<SQLVTSCIdentifier> aliasGuard(alias);
    std::unique_ptr<SQLVTSCIdentifier> resultGuard(resultParameter);
    auto *item = new SQLVTSelectItem(SQLVTSelectItem::kCompnr, identifier, resultParameter, alias);
    identifierGuard.release();
    aliasGuard.release();
    resultGuard.release();
    // The identifier belongs to the item by now but is still alive, so its line can be read.
    item->lineNumber = identifier->lineNumber;
    return item;
}

SQLVTSCSetFuncSpec *BuildSetFunction(int kind, SQLVTSCValueExpr *argument, int line) {
    // No argument stands for COUNT(*), which has no operand to take a line from and so uses the
    // one passed in. With an argument, line is ignored.
    if (argument == nullptr) {
        auto *countStar = new SQLVTSCSetFuncSpec();
        countStar->lineNumber = line;
        return countStar;
    }
    // Read first, because the argument is out of reach once the constructor has failed.
    const int argumentLine = argument->lineNumber;
    // The constructor takes the argument at once (and deletes it when it fails), so the storage
    // is had first: a failure there leaves the argument to be deleted here.
    void *storage;
    try {
        storage = ::operator new(sizeof(SQLVTSCSetFuncSpec));
    } catch (...) {
        delete argument;
        throw;
    }
    SQLVTSCSetFuncSpec *function;
    try {
        // Placement new does not free its storage when the constructor throws, so the handler
        // does; it leaves the argument alone, which the constructor has already deleted.
        function = ::new (storage) SQLVTSCSetFuncSpec(kind, argument);
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
    function->lineNumber = argumentLine;
    return function;
}

// Must run while the list's own query level is still current, since the nesting level picks the
// flags. It only sets flags and never clears them, so marks already on the list stay.
void SQLGrammarNoteSetFunctions(SQLVTSelectList *list) {
    const SQLGrammarLevelFlags &level = sqlGrammar.levelFlags[sqlParser.queryNestingLevel];
    if (level.setFunctionSeen) list->setFunctionFlag = 1;
    if (level.minMaxSumAvgSeen) list->minMaxSumAvgFlag = 1;
}
