/*
 * Rewrites an enum_description call into a simple CASE while names are resolved.
 * MapColumnNamesToIds checks the column and the language, fetches the domain's texts through
 * FindTexts, builds the CASE around a fresh column reference and finally deletes the node it runs
 * on. Until then the node can be cloned, printed and compared like other expressions. New nodes
 * are held by unique_ptr and released once their new owner has been constructed.
 */
#include "db/lib/sql/VTSC/SQLVTSCEnumDescription.h"

#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTSC/SQLVTSCCase.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCDictColumn.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "dbclient/c_domain.h"
#include "platform/al_log.h"
#include "zdb_dd.h"

namespace {

constexpr int kDdTypeEnum = 11;

const SQLVTDictColumnRule kRule = {
    "enum_description",
    kDdTypeEnum,
    "42I86",
    "The first operand of the enum_description function must identify a column of a table name",
    1,
    "Type conflict on enum_description function. The first operand should identify a table "
    "column of type DB.ENUM"};

// The texts of `domain` in `language`, else in language '2'; null when neither has any. The
// logger is off while the dictionary is asked, so a missing language is not logged.
const dd_enum_language *FindTexts(const dd_domain *domain, char language) {
    // Logging is switched off for both lookups, so a return added between this call and log_enable
    // would leave it off.
    log_disable();
    const dd_enum_language *texts = get_enum_def(domain, language);
    if (texts == nullptr) texts = get_enum_def(domain, '2');
    log_enable();
    return texts;
}

template <class T>
T *AtLine(T *expression, int line) {
    // Returning the same pointer lets a node be created and given its line in one expression.
    expression->lineNumber = line;
    return expression;
}

}  // namespace

SQLVTSCEnumDescription::~SQLVTSCEnumDescription() {
    delete operand_;
    delete language_;
}

SQLVTSCValueExpr *SQLVTSCEnumDescription::Clone() {
    // The constructor merely stores the pointers, so the clones stay guarded until the new node
    // exists. A null language stays null and keeps its meaning of the user's language.
    std::unique_ptr<SQLVTSCValueExpr> operand(operand_->Clone());
    std::unique_ptr<SQLVTSCValueExpr> language(language_ != nullptr ? language_->Clone() : nullptr);
    SQLVTSCEnumDescription *copy = new SQLVTSCEnumDescription(operand.get(), language.get());
    operand.release();
    language.release();
    copy->lineNumber = lineNumber;
    return copy;
}

void SQLVTSCEnumDescription::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "EnumDescription(";
    trace.Indent();
    operand_->Print();
    trace << ", Language: ";
    if (language_ != nullptr)
        language_->Print();
    else
        trace << "<default>";
    trace.Unindent();
    trace << ")";
}

void SQLVTSCEnumDescription::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCEnumDescription::MapColumnIds() called");
}

SQLVTSCValueExpr *SQLVTSCEnumDescription::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *,
                                                              int flags, SQLWhereUsedFunc whereUsed,
                                                              int) {
    SQLVTColumnInfo info;
    char language = 0;
    // The language is checked right after the lookup, before the column's own checks.
    const dd_column *column =
        SQLVTCheckDictColumn(scope, operand_, flags, whereUsed, lineNumber, kRule, &info, [&] {
            // Written through the captured reference while the column check runs, so the value is
            // available only after SQLVTCheckDictColumn has returned.
            language = SQLVTLanguageCharacter(
                language_, "42I86",
                "The length of the language specification in an enum_description function must "
                "be exactly 1");
        });
    const dd_enum_language *texts = FindTexts(column->domain, language);

    const int line = lineNumber;
    std::unique_ptr<SQLVTSCValueExpr> operand;
    std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses(
        AtLine(new SQLVTSCCaseWhenClauseList(), line));
    std::unique_ptr<SQLVTSCValueExpr> elseResult;
    if (texts != nullptr) {
        // The reference is built from the resolved descriptor, depth and column id. It keeps the
        // operand's own line, while the other new nodes take the line of the function.
        operand.reset(AtLine(new SQLVTSCColumnRef(info.descriptor, info.depth, info.columnId),
                             operand_->lineNumber));
        // Entries 0 'Open' and 1 'Closed' become CASE column WHEN 0 THEN 'Open' WHEN 1 THEN
        // 'Closed' END. No ELSE is set in this branch, so a value outside the domain gives NULL.
        for (int i = 0; i < texts->entry_count; ++i) {
            const dd_enum_entry &entry = texts->entries[i];
            std::unique_ptr<SQLVTSCValueExpr> value(
                AtLine(new SQLVTSCIntegerConst(static_cast<int32_t>(entry.value)), line));
            // An entry without a description gets a zero-length text, which also keeps strlen away
            // from a null pointer.
            const char *text = entry.description != nullptr ? entry.description : "";
            std::unique_ptr<SQLVTSCValueExpr> result(
                AtLine(new SQLVTSCStringConst(static_cast<int>(strlen(text)), text), line));
            SQLVTSCCaseWhenClause *clause = new SQLVTSCCaseWhenClause(value.get(), result.get());
            value.release();
            result.release();
            clauses->Append(AtLine(clause, line));
        }
    } else {
        // Without texts the result is CASE 1 WHEN 1 THEN NULL ELSE ' ' END. The first branch
        // matches for each row, so the value is NULL, and the ELSE constant, though never chosen,
        // gives the expression its STRING type.
        operand.reset(AtLine(new SQLVTSCIntegerConst(1), line));
        std::unique_ptr<SQLVTSCValueExpr> one(AtLine(new SQLVTSCIntegerConst(1), line));
        SQLVTSCCaseWhenClause *clause =
            new SQLVTSCCaseWhenClause(one.get(), static_cast<SQLVTSCValueExpr *>(nullptr));
        one.release();
        clauses->Append(AtLine(clause, line));
        elseResult.reset(AtLine(new SQLVTSCStringConst(1, " "), line));
    }
    SQLVTSCSimpleCase *rewritten =
        new SQLVTSCSimpleCase(operand.get(), clauses.get(), elseResult.get());
    operand.release();
    clauses.release();
    elseResult.release();
    rewritten->lineNumber = line;
    // This comes last because a failure further up must leave the node intact for the caller. No
    // member may be touched afterwards, and the caller has to replace its pointer with the
    // returned one.
    delete this;
    return rewritten;
}

int SQLVTSCEnumDescription::IsEqualTo(SQLVTSCEnumDescription *other) {
    return ExprEqual(operand_, other->operand_) && ExprEqual(language_, other->language_);
}
