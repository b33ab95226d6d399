/*
 * Turns text_content on a dictionary column into a runtime node that fetches the text. The node
 * has two states: before name resolution it holds the operand, afterwards the text number and its
 * table, with the operand null. MapColumnNamesToIds makes the switch and must run before
 * CreateRSSC; the other methods accept either state and mostly do nothing while the text number is
 * missing. The table pointer is borrowed, so the statement's tree has to outlive this node's use
 * of it.
 */
#include "db/lib/sql/VTSC/SQLVTSCTextContent.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCDictColumn.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_compnr.h"
#include "zdb_user_info.h"

namespace {

constexpr int kDdTypeText = 9;

// Shared by kRule and CheckTypes, so the dictionary check and the later type check use the same
// wording.
const char kTypeText[] =
    "Type conflict on text_content function. The first operand should identify a table column "
    "of type DB.TEXT";

const SQLVTDictColumnRule kRule = {
    "text_content",
    kDdTypeText,
    "42T29",
    "The first operand of the text_content function must identify a column of a table name",
    0,
    kTypeText};

}  // namespace

SQLVTSCTextContent::~SQLVTSCTextContent() {
    delete operand_;
    delete language_;
    delete textNumber_;
}

SQLVTSCValueExpr *SQLVTSCTextContent::Cast(int, int) {
    // Before name resolution there is no text number, and the cast leaves the node unchanged.
    if (textNumber_ != nullptr) textNumber_ = textNumber_->Cast(ZSQL_INTEGER, 1);
    return this;
}

SQLVTSCValueExpr *SQLVTSCTextContent::Clone() {
    // Each of the three may be null: the operand after resolution, the text number before it, the
    // language when the default applies. The clone is therefore in the same state as its source.
    std::unique_ptr<SQLVTSCValueExpr> operand(operand_ != nullptr ? operand_->Clone() : nullptr);
    std::unique_ptr<SQLVTSCValueExpr> language(language_ != nullptr ? language_->Clone() : nullptr);
    std::unique_ptr<SQLVTSCValueExpr> number(textNumber_ != nullptr ? textNumber_->Clone()
                                                                    : nullptr);
    SQLVTSCTextContent *copy = new SQLVTSCTextContent(operand.get(), language.get());
    operand.release();
    language.release();
    copy->textNumber_ = number.release();
    copy->table_ = table_;
    copy->lineNumber = lineNumber;
    return copy;
}

SQLRSSCValueExpr *SQLVTSCTextContent::CreateRSSC() {
    // Both are set by name resolution, and the table is dereferenced just below.
    if (textNumber_ == nullptr || table_ == nullptr)
        SQL_INTERNAL_ERROR("SQLVTSCTextContent::CreateRSSC() before name resolution");
    int company = 0;
    SQLParameter *variable = nullptr;
    // A nonzero result means `company` holds the table's fixed company; otherwise `variable`
    // supplies the company number at run time.
    const int fixed = table_->GetCompnr(&company, &variable);
    std::unique_ptr<SQLRSSCValueExpr> number(textNumber_->CreateRSSC());
    std::unique_ptr<SQLRSSCValueExpr> language;
    if (language_ != nullptr) {
        language.reset(language_->CreateRSSC());
    } else {
        // The user's language is read while the runtime node is built and becomes a constant of
        // length 1, so a later change of language does not reach a node already created.
        const char code = zdb_user_info_get_language();
        language.reset(new SQLRSSCStringConst(1, &code));
    }
    SQLRSSCValueExpr *result;
    if (fixed) {
        // The company number is mapped with the map of the table that holds the column. The other
        // branch hands over its parameter without mapping it here.
        const int physical = map_compnr(company, find_compnr_map(table_->GetTableName()));
        result = new SQLRSSCTextContent(number.get(), language.get(), physical);
    } else {
        result = new SQLRSSCCompnrVariableTextContent(number.get(), language.get(), variable);
    }
    // Ownership is given up only after the construction succeeded; if it throws, both pointers
    // still delete their nodes.
    number.release();
    language.release();
    return result;
}

void SQLVTSCTextContent::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "TextContent(";
    trace.Indent();
    if (operand_ != nullptr)
        operand_->Print();
    else if (textNumber_ != nullptr)
        textNumber_->Print();
    trace << ", Language: ";
    if (language_ != nullptr)
        language_->Print();
    else
        trace << "<default>";
    trace.Unindent();
    trace << ")";
}

void SQLVTSCTextContent::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    // The language is a string constant and has no column ids to shift.
    if (textNumber_ != nullptr) textNumber_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCTextContent::MapColumnNamesToIds(SQLVTScope *scope,
                                                          SQLParseInfo *parseInfo, int flags,
                                                          SQLWhereUsedFunc whereUsed, int) {
    if (operand_ == nullptr) return this;  // resolved already
    SQLVTColumnInfo info;
    // Column and language are checked before anything is replaced, so an error from either leaves
    // the node unresolved with its operand intact. The where-used callback goes to this check
    // only; the operand's own mapping below gets null.
    SQLVTCheckDictColumn(scope, operand_, flags, whereUsed, lineNumber, kRule, &info);
    SQLVTLanguageCharacter(
        language_, "42I87",
        "The length of the language specification in a text_content function must be exactly 1");
    // The identifier resolves itself into the column reference (and is deleted then).
    textNumber_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags, nullptr, 0);
    // The old pointer must not stay, or the destructor would delete the identifier a second time.
    // Null also marks the node as resolved, which makes a repeated call return at once.
    operand_ = nullptr;
    table_ = info.table;
    return this;
}

// A resolved and an unresolved node are never equal, since only one of them has an operand.
int SQLVTSCTextContent::IsEqualTo(SQLVTSCTextContent *other) {
    return ExprEqual(operand_, other->operand_) && ExprEqual(language_, other->language_) &&
           ExprEqual(textNumber_, other->textNumber_);
}

void SQLVTSCTextContent::CheckTypes() {
    // Unresolved nodes pass without a check, so the check has effect only after
    // MapColumnNamesToIds.
    if (textNumber_ == nullptr) return;
    textNumber_->CheckTypes();
    if (language_ != nullptr) language_->CheckTypes();
    if (!textNumber_->GetTypes().Intersects(SQLTypeSet::kInteger))
        throw SQLExSyntaxError("42T29", kTypeText, lineNumber);
}

void SQLVTSCTextContent::CheckArrays() {
    if (textNumber_ == nullptr) return;
    textNumber_->CheckArrays();
    if (textNumber_->GetDepth() != 1)
        throw SQLExSyntaxError("42I87", "Invalid use of array value in text_content function",
                               lineNumber);
    if (language_ != nullptr) language_->CheckArrays();
}
