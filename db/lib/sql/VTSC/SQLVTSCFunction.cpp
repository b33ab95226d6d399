/*
 * Implements the scalar functions of value expressions on a shared base that owns an argument
 * list. The base clones, prints, resolves, checks and compares arguments, while subclasses supply
 * the runtime object, the argument types and any extra attribute, such as the EXTRACT field or a
 * language. Cast fixes the argument types and may replace the function by a simpler expression, in
 * which case the node deletes itself, so callers must keep the pointer they get back. The
 * multi-language functions turn their language into an index when the runtime object is made.
 */
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"

#include <memory>
#include <strings.h>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "platform/al_user.h"

namespace {

// The single type `expr` narrows to (numeric types preferred, promotions applied); 0 when none.
int32_t NarrowedType(SQLVTSCValueExpr *expr) {
    // The preference is applied to a local copy of the type set. Callers treat 0 as a cue to use
    // their own default type, TIMESTAMP in EXTRACT and STRING in UPPER and LOWER.
    SQLTypeSet types = expr->GetTypes();
    types.PreferNumeric();
    int32_t t = 0;
    return types.SingleTypeWithPromotion(t) ? t : 0;
}

// Date-time field codes of EXTRACT.
constexpr int kFieldHour = 3;

}  // namespace

// ---- SQLVTSCFunction ----

SQLVTSCFunction::~SQLVTSCFunction() {
    DeleteArguments();
}

void SQLVTSCFunction::DeleteArguments() {
    for (int i = 0; i < arguments_.Count(); ++i) delete arguments_[i];
    // Emptying the list makes a second call harmless: the destructor of SQLVTSCMLFunction calls
    // this method, and then the base destructor calls it again.
    arguments_.Clear();
}

// Takes ownership even when it fails: an argument that cannot be appended is deleted before the
// exception goes on, so callers must not delete it themselves.
void SQLVTSCFunction::AddArgument(SQLVTSCValueExpr *argument) {
    try {
        arguments_.Append(argument);
    } catch (...) {
        delete argument;
        throw;
    }
}

SQLVTSCValueExpr *SQLVTSCFunction::Clone() {
    // NewEmpty supplies an object of the same class without arguments, and clones of the arguments
    // are then appended in order. If one of these steps throws, the unique_ptr frees the partial
    // copy.
    std::unique_ptr<SQLVTSCFunction> copy(NewEmpty());
    for (int i = 0; i < arguments_.Count(); ++i) copy->AddArgument(arguments_[i]->Clone());
    copy->lineNumber = lineNumber;
    return copy.release();
}

SQLRSSCValueExpr *SQLVTSCFunction::CreateRSSC() {
    // NewRSSC may throw by itself, for example for an unavailable data language. Nothing has been
    // allocated here at that point, so the call can stay outside the try block.
    SQLRSSCFunction *function = NewRSSC();
    try {
        for (int i = 0; i < arguments_.Count(); ++i)
            function->AddArgument(arguments_[i]->CreateRSSC());
    } catch (...) {
        delete function;
        throw;
    }
    return function;
}

void SQLVTSCFunction::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << GetName() << "(";
    for (int i = 0; i < arguments_.Count(); ++i) {
        if (i > 0) trace << ",";
        arguments_[i]->Print();
    }
    trace << ")";
}

void SQLVTSCFunction::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    for (int i = 0; i < arguments_.Count(); ++i) arguments_[i]->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCFunction::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                       int flags, SQLWhereUsedFunc whereUsed,
                                                       int rejectCombined) {
    int argumentFlags = ArgumentFlags(flags);
    ::String tail("' used in function ");
    tail += GetName();
    for (int i = 0; i < arguments_.Count(); ++i) {
        // Resolution can replace an argument, as enum_description does when it becomes a CASE and
        // deletes itself, so the returned pointer must be stored.
        arguments_[i] =
            arguments_[i]->MapColumnNamesToIds(scope, parseInfo, argumentFlags, whereUsed, 0);
        // Each argument is checked before the next one is resolved, so the leftmost offending
        // argument determines the error.
        RejectPseudoColumn(arguments_[i], "42I10", tail.Text());
    }
    return this;
}

void SQLVTSCFunction::CheckArrays() {
    for (int i = 0; i < arguments_.Count(); ++i) {
        // The argument's own check runs first, so an error nested deeper is reported ahead of one
        // about this function.
        arguments_[i]->CheckArrays();
        if (arguments_[i]->GetDepth() != 1)
            throw SQLExSyntaxError(
                "42I50", ::String("Array value not allowed in function ") + GetName(), lineNumber);
    }
}

void SQLVTSCFunction::CheckTypes() {
    // Arguments are checked before the function's own rules, so CheckOwnTypes asks for the types
    // of arguments that have already passed.
    for (int i = 0; i < arguments_.Count(); ++i) arguments_[i]->CheckTypes();
    CheckOwnTypes();
}

void SQLVTSCFunction::RequireArgumentType(int i, int32_t types, const char *text) {
    // A missing argument is treated like one of the wrong type. The types parameter is a bit mask,
    // and one common type is enough: an argument that may be DATE or STRING passes a check for
    // DATE or TIMESTAMP, and Cast settles the type later.
    if (i >= arguments_.Count() || !arguments_[i]->GetTypes().Intersects(types))
        throw SQLExSyntaxError("42T32", text, lineNumber);
}

int SQLVTSCFunction::IsEqualTo(SQLVTSCFunction *other) {
    // The names are compared by content, and this has to happen before SameAttribute, whose
    // overrides cast the other function to their own class without checking.
    if (::String(other->GetName()) != ::String(GetName())) return 0;
    if (other->arguments_.Count() != arguments_.Count()) return 0;
    if (!SameAttribute(other)) return 0;
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!ExprEqual(other->arguments_[i], arguments_[i])) return 0;
    return 1;
}

// ---- CONVERT_TZ ----

SQLVTSCConvertTZ::SQLVTSCConvertTZ(SQLVTSCValueExpr *timestamp, SQLVTSCValueExpr *fromZone,
                                   SQLVTSCValueExpr *toZone) {
    // AddArgument deletes its argument on failure, but the two zones would leak if adding the
    // timestamp threw, so they are guarded until their turn comes.
    std::unique_ptr<SQLVTSCValueExpr> from(fromZone), to(toZone);
    AddArgument(timestamp);
    AddArgument(from.release());
    AddArgument(to.release());
}

SQLRSSCFunction *SQLVTSCConvertTZ::NewRSSC() {
    return new SQLRSSCConvertTZ();
}

SQLVTSCValueExpr *SQLVTSCConvertTZ::Cast(int, int) {
    static const int kTypes[3] = {ZSQL_TIMESTAMP, ZSQL_STRING, ZSQL_STRING};
    // The requested type is ignored, since the result is TIMESTAMP in any case; the arguments are
    // cast by position. The limit of 3 keeps the index inside kTypes.
    for (int i = 0; i < GetArgumentCount() && i < 3; ++i)
        Argument(i) = Argument(i)->Cast(kTypes[i], 1);
    return this;
}

void SQLVTSCConvertTZ::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_TIMESTAMP);
}

void SQLVTSCConvertTZ::CheckOwnTypes() {
    RequireArgumentType(0, ZSQL_TIMESTAMP,
                        "Invalid type for first operand of convert_tz function. Expected type "
                        "TIMESTAMP");
    RequireArgumentType(1, ZSQL_STRING,
                        "Invalid type for second operand of convert_tz function. Expected type "
                        "STRING");
    RequireArgumentType(2, ZSQL_STRING,
                        "Invalid type for third operand of convert_tz function. Expected type "
                        "STRING");
}

// ---- EXTRACT ----

SQLVTSCExtract::SQLVTSCExtract(int field, SQLVTSCValueExpr *operand) : field_(field) {
    if (operand != nullptr) AddArgument(operand);
}

SQLRSSCFunction *SQLVTSCExtract::NewRSSC() {
    return new SQLRSSCExtract(field_);
}

SQLVTSCValueExpr *SQLVTSCExtract::Cast(int, int) {
    int32_t s = NarrowedType(Argument(0));
    if (s == 0) s = ZSQL_TIMESTAMP;
    // A DATE has no time of day, so fields from the hour upwards are 0 for it. EXTRACT of the hour
    // from a DATE becomes the constant 0, which takes over the line before this node is deleted. A
    // field code of 2 goes on to the ordinary cast of the operand to DATE.
    if (s == ZSQL_DATE && field_ >= kFieldHour) {
        SQLVTSCIntegerConst *zero = new SQLVTSCIntegerConst(0);
        zero->lineNumber = lineNumber;
        delete this;
        return zero;
    }
    Argument(0) = Argument(0)->Cast(s, 1);
    return this;
}

void SQLVTSCExtract::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_INTEGER);
}

void SQLVTSCExtract::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "EXTRACT(" << SQLUtil::DateTimeFieldName(field_) << " FROM ";
    // A function created without an operand prints an empty place instead of reading past the
    // argument list.
    if (GetArgumentCount() > 0) GetArgument(0)->Print();
    trace << ")";
}

void SQLVTSCExtract::CheckOwnTypes() {
    RequireArgumentType(0, ZSQL_DATE | ZSQL_TIMESTAMP,
                        "Invalid type for expression in EXTRACT function. Expected type DATE or "
                        "TIMESTAMP");
}

int SQLVTSCExtract::SameAttribute(SQLVTSCFunction *other) {
    return static_cast<SQLVTSCExtract *>(other)->field_ == field_;
}

// ---- UPPER / LOWER ----

SQLVTSCFold::SQLVTSCFold(int kind, SQLVTSCValueExpr *operand) : kind_(kind) {
    if (operand != nullptr) AddArgument(operand);
}

SQLRSSCFunction *SQLVTSCFold::NewRSSC() {
    return new SQLRSSCFold(kind_);
}

SQLVTSCValueExpr *SQLVTSCFold::Cast(int, int) {
    int32_t s = NarrowedType(Argument(0));
    // The requested type plays no part here; an argument that narrows to no single type is cast to
    // STRING.
    Argument(0) = Argument(0)->Cast(s != 0 ? s : ZSQL_STRING, 1);
    return this;
}

void SQLVTSCFold::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_STRING);
}

void SQLVTSCFold::CheckOwnTypes() {
    // A nonzero kind stands for UPPER and zero for LOWER.
    RequireArgumentType(0, ZSQL_STRING,
                        kind_ ? "Invalid type for expression in UPPER function. Expected type "
                                "STRING"
                              : "Invalid type for expression in LOWER function. Expected type "
                                "STRING");
}

// ---- multi-language functions ----

SQLVTSCMLFunction::SQLVTSCMLFunction(SQLVTSCValueExpr *operand, SQLVTSCValueExpr *language)
    : language_(language) {
    // The NewEmpty methods below pass a null operand to get a function that has its language but
    // no argument yet; Clone then adds the argument.
    if (operand != nullptr) AddArgument(operand);
}

SQLVTSCMLFunction::~SQLVTSCMLFunction() {
    delete language_;
    language_ = nullptr;
    DeleteArguments();
}

SQLVTSCValueExpr *SQLVTSCMLFunction::CloneLanguage() {
    return language_ != nullptr ? language_->Clone() : nullptr;
}

SQLVTSCValueExpr *SQLVTSCMLFunction::Cast(int, int) {
    SQLTypeSet types = Argument(0)->GetTypes();
    types.PreferNumeric();
    int32_t s = 0;
    // Unlike NarrowedType, this applies no promotion, so a plain STRING stays distinct from ML
    // STRING. The rest of the method depends on that difference.
    if (!SQLTypeSet::GetSingleType(types.Bits(), s) || s == 0)
        // Several types (e.g. a parameter): a value that may be a multi-language one is taken
        // whole, anything else as a plain string.
        s = types.Intersects(ZSQL_ML_STRING) ? ZSQL_ML_STRING : ZSQL_STRING;
    SQLVTSCValueExpr *r = Argument(0)->Cast(s, 1);
    Argument(0) = r;
    if (s == ZSQL_ML_STRING) return this;
    // The operand is detached because the replacement may be the operand itself, and deleting this
    // node would otherwise destroy it.
    Argument(0) = nullptr;
    SQLVTSCValueExpr *result;
    try {
        result = DropForPlainString(r);
    } catch (...) {
        // Ownership goes back to this node on failure. That requires DropForPlainString to leave
        // the operand alive whenever it throws.
        Argument(0) = r;
        throw;
    }
    // Frees the language and the node; the argument slot is null by now, so the operand is not
    // affected.
    delete this;
    return result;
}

void SQLVTSCMLFunction::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << Label() << "(";
    if (language_ != nullptr) {
        language_->Print();
        trace << ",";
    }
    if (GetArgumentCount() > 0) GetArgument(0)->Print();
    trace << ")";
}

void SQLVTSCMLFunction::CheckOwnTypes() {
    ::String text("Invalid type for expression in ");
    text += GetName();
    text += " function. Expected type STRING";
    RequireArgumentType(0, ZSQL_ML_STRING | ZSQL_STRING, text.Text());
}

int SQLVTSCMLFunction::SameAttribute(SQLVTSCFunction *other) {
    return ExprEqual(static_cast<SQLVTSCMLFunction *>(other)->language_, language_);
}

// Turns a language expression into the index the runtime functions use. It runs from NewRSSC, so
// an unavailable language is reported when the runtime expression is built and not during the type
// checks.
int SQLVTSCMLFunction::GetDataLanguageIndex(SQLVTSCValueExpr *language) {
    if (language == nullptr) SQL_INTERNAL_ERROR("SQLVTSCMLFunction without a language");
    // A language that is no string constant is taken to be a parameter reference and cast without
    // a check, so no other kind of expression may be stored as the language.
    if (!language->IsStringConst()) {
        // The user's data language: one of the configured ones, or none selected (-1).
        const int index =
            static_cast<SQLVTSCParameterRef *>(language)->GetParameter()->GetInteger();
        // With three active languages the indexes 0, 1 and 2 are accepted. The tests below merely
        // choose the message for the others.
        if (index >= 0 && index < data_language_active_count()) return index;
        if (index < 0)
            throw SQLException("42I91", 318,
                               "No data language is set for the user: multi-language columns "
                               "cannot be read");
        if (index == AL_DATA_LANG_UND)
            throw SQLException("42I91", 318, "Data language 'und' is not available");
        throw SQLException(
            "42I91", 318,
            ::String("Data language index ") + SQLUtil::IntToText(index) + " is not available");
    }
    SQLVTSCStringConst *constant = static_cast<SQLVTSCStringConst *>(language);
    ::String code(constant->GetText(), constant->GetLength());
    const char *suffix = "";
    int position = 0, index = 0;
    const char *entry = nullptr;
    char status = 0;
    while (next_data_language(&position, &entry, &status) == 1) {
        // Only entries with status 'a' or 'b' advance the index, so it counts usable languages and
        // not list positions. For en 'b', fr '+', de 'a', the code "DE" matches regardless of case
        // and returns 1, although it is the third entry.
        int usable = status == 'b' || status == 'a';
        if (strcasecmp(entry, code.Text()) == 0) {
            if (usable) return index;
            // In the same list "fr" ends the search with the message that 'fr' is not available
            // yet. A code that is not listed leaves the suffix empty.
            suffix = status == '+' ? " yet" : status == '-' ? " anymore" : "";
            break;
        }
        if (usable) ++index;
    }
    throw SQLException("42I91", 318,
                       ::String("Data language '") + code + "' is not available" + suffix);
}

SQLVTSCFunction *SQLVTSCMLOneLang::NewEmpty() {
    // The cloned language stays guarded until the new function exists and owns it.
    std::unique_ptr<SQLVTSCValueExpr> language(CloneLanguage());
    SQLVTSCFunction *copy = new SQLVTSCMLOneLang(nullptr, language.get());
    language.release();
    return copy;
}

SQLRSSCFunction *SQLVTSCMLOneLang::NewRSSC() {
    return new SQLRSSCMLOneLang(GetDataLanguageIndex(language_));
}

void SQLVTSCMLOneLang::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_STRING);
}

SQLVTSCValueExpr *SQLVTSCMLOneLang::DropForPlainString(SQLVTSCValueExpr *operand) {
    // A plain string is its own result, so the operand is handed back undeleted and takes the
    // place of the function.
    return operand;
}

SQLVTSCFunction *SQLVTSCMLLangOf::NewEmpty() {
    std::unique_ptr<SQLVTSCValueExpr> language(CloneLanguage());
    SQLVTSCFunction *copy = new SQLVTSCMLLangOf(nullptr, language.get());
    language.release();
    return copy;
}

SQLRSSCFunction *SQLVTSCMLLangOf::NewRSSC() {
    return new SQLRSSCMLLangOf(GetDataLanguageIndex(language_));
}

void SQLVTSCMLLangOf::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_STRING);
}

SQLVTSCValueExpr *SQLVTSCMLLangOf::DropForPlainString(SQLVTSCValueExpr *operand) {
    // The constant is created before the operand is deleted. If the allocation throws, Cast can
    // still put the operand back.
    SQLVTSCValueExpr *und = new SQLVTSCStringConst(3, "und");
    delete operand;
    return und;
}

SQLVTSCFunction *SQLVTSCMLCheckInLang::NewEmpty() {
    std::unique_ptr<SQLVTSCValueExpr> language(CloneLanguage());
    SQLVTSCFunction *copy = new SQLVTSCMLCheckInLang(nullptr, language.get());
    language.release();
    return copy;
}

SQLRSSCFunction *SQLVTSCMLCheckInLang::NewRSSC() {
    return new SQLRSSCMLCheckInLang(GetDataLanguageIndex(language_));
}

void SQLVTSCMLCheckInLang::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_INTEGER);
}

SQLVTSCValueExpr *SQLVTSCMLCheckInLang::DropForPlainString(SQLVTSCValueExpr *operand) {
    // For a plain string the answer is fixed at 0, an INTEGER constant that agrees with the type
    // AddTypes announces. The order of creation and deletion matters here for the same reason as
    // in SQLVTSCMLLangOf.
    SQLVTSCValueExpr *zero = new SQLVTSCIntegerConst(0);
    delete operand;
    return zero;
}
