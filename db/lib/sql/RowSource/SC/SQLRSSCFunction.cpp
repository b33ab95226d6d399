#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"

#include <cstdio>
#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"
#include "platform/al_user.h"

const char *SQLCastType::Text() const {
    static char text[40];
    if (type == ZSQL_STRING)
        std::snprintf(text, sizeof text, fixedLength ? "CHAR(%d)" : "VARCHAR(%d)",
                      static_cast<int>(length));
    else
        std::snprintf(text, sizeof text, "%s", SQLUtil::TypeName(type));
    return text;
}

void SQLCastType::Print() const {
    SQLTraceStream::Instance() << Text();
}

SQLRSSCFunction::SQLRSSCFunction() {}

SQLRSSCFunction::~SQLRSSCFunction() {}

void SQLRSSCFunction::AddArgument(SQLRSSCValueExpr *argument) {
    SQLRSSCValueExprRefPtr reference;
    if (argument != nullptr) reference.New(argument);
    arguments_.Append(reference);
}

void SQLRSSCFunction::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0;
    for (int i = 0; i < arguments_.Count(); ++i) {
        if (arguments_[i].IsNull()) continue;
        double as = 0, ae = 0;
        arguments_[i]->Estimate(&as, &ae);
        s += as;
        e += ae;
    }
    *subqueryCost = s;
    *evaluationCost = e + 10;
}

void SQLRSSCFunction::Accept(SQLVisitor *visitor) {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->Accept(visitor);
    visitor->VisitFunction(this);
}

void SQLRSSCFunction::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSSCFunction::IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    int result = 1;
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull())
            result = MergeNullability(
                result, arguments_[i]->IsNullOnNullifiedCols(level, nullifiedColumns));
    return result;
}

void SQLRSSCFunction::Optimize() {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->Optimize();
}

SQLValueStore *SQLRSSCFunction::Bind(SQLRSPrepareContext *context) {
    argumentStores_.Clear();
    for (int i = 0; i < arguments_.Count(); ++i)
        argumentStores_.Append(arguments_[i].IsNull() ? nullptr : arguments_[i]->Bind(context));
    return &result_;
}

void SQLRSSCFunction::Reset() {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->Reset();
}

int SQLRSSCFunction::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsFunction(this);
}

int SQLRSSCFunction::EqualsAsFunction(SQLRSSCFunction *other) {
    if (std::strcmp(GetName(), other->GetName()) != 0) return 0;
    if (arguments_.Count() != other->arguments_.Count()) return 0;
    for (int i = 0; i < arguments_.Count(); ++i) {
        SQLRSSCValueExpr *mine = arguments_[i].Ptr();
        SQLRSSCValueExpr *theirs = other->arguments_[i].Ptr();
        if (mine == nullptr || theirs == nullptr) {
            if (mine != theirs) return 0;
        } else if (!mine->Equals(theirs)) {
            return 0;
        }
    }
    return 1;
}

SQLRSSCValueExpr *SQLRSSCFunction::CRefs2ParameterRefs(int level, intList *columnIds,
                                                       List<SQLParameter *> *parameters) {
    for (int i = 0; i < arguments_.Count(); ++i) {
        if (arguments_[i].IsNull()) continue;
        SQLRSSCValueExpr *argument = arguments_[i].Ptr();
        SQLRSSCValueExpr *replacement = argument->CRefs2ParameterRefs(level, columnIds, parameters);
        if (replacement != argument) arguments_[i].Reseat(replacement);
    }
    return this;
}

void SQLRSSCFunction::createQPoperand() {
    SQL_UNEXPECTED_MESSAGE("SQLRSSCFunction", "createQPoperand");
}

void SQLRSSCFunction::createNatValueExpr() {
    throw SQLExUnsupported(String(GetName()) + " not supported");
}

void SQLRSSCFunction::PrintArgument(int index) {
    if (!arguments_[index].IsNull()) arguments_[index]->Print();
}

void SQLRSSCFunction::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << GetName() << "(";
    for (int i = 0; i < arguments_.Count(); ++i) {
        if (i > 0) trace << ",";
        PrintArgument(i);
    }
    trace << ")";
}

SQLRSSCFunction *SQLRSSCFunction::CloneArgumentsInto(SQLRSSCFunction *clone,
                                                     SQLCloneContext *context) {
    try {
        for (int i = 0; i < arguments_.Count(); ++i)
            clone->AddArgument(arguments_[i].IsNull() ? nullptr : arguments_[i]->Clone(context));
    } catch (...) {
        delete clone;
        throw;
    }
    return clone;
}

SQLRSSCValueExpr *SQLRSSCConvertTZ::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCConvertTZ(), context);
}

// ---- CAST ----

void SQLRSSCCast::Accept(SQLVisitor *visitor) {
    if (visitor->DescendIntoCast())
        for (int i = 0; i < arguments_.Count(); ++i)
            if (!arguments_[i].IsNull()) arguments_[i]->Accept(visitor);
    visitor->VisitCast(this);
}

int SQLRSSCCast::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsCast(this);
}

int SQLRSSCCast::EqualsAsCast(SQLRSSCCast *other) {
    return EqualsAsFunction(other) && castType_.type == other->castType_.type &&
           castType_.length == other->castType_.length &&
           castType_.fixedLength == other->castType_.fixedLength;
}

void SQLRSSCCast::createNatValueExpr() {
    NotImplemented("createNatValueExpr");
}

void SQLRSSCCast::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "CAST(";
    if (arguments_.Count() > 0) PrintArgument(0);
    trace << " AS ";
    castType_.Print();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCCast::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCCast(castType_), context);
}

// ---- EXTRACT ----

void SQLRSSCExtract::Accept(SQLVisitor *visitor) {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->Accept(visitor);
    visitor->VisitExtract(this);
}

int SQLRSSCExtract::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsExtract(this);
}

int SQLRSSCExtract::EqualsAsExtract(SQLRSSCExtract *other) {
    return EqualsAsFunction(other) && field_ == other->field_;
}

void SQLRSSCExtract::createNatValueExpr() {
    NotImplemented("createNatValueExpr");
}

void SQLRSSCExtract::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "EXTRACT(" << SQLUtil::DateTimeFieldName(field_) << " FROM ";
    if (arguments_.Count() > 0) PrintArgument(0);
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCExtract::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCExtract(field_), context);
}

// ---- UPPER, LOWER ----

void SQLRSSCFold::Accept(SQLVisitor *visitor) {
    for (int i = 0; i < arguments_.Count(); ++i)
        if (!arguments_[i].IsNull()) arguments_[i]->Accept(visitor);
    visitor->VisitFold(this);
}

int SQLRSSCFold::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsFold(this);
}

int SQLRSSCFold::EqualsAsFold(SQLRSSCFold *other) {
    return EqualsAsFunction(other) && (upper_ != 0) == (other->upper_ != 0);
}

void SQLRSSCFold::createNatValueExpr() {
    NotImplemented("createNatValueExpr");
}

SQLRSSCValueExpr *SQLRSSCFold::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCFold(upper_), context);
}

// ---- multi-language functions ----

void SQLRSSCMLFunction::createNatValueExpr() {
    NotImplemented("createNatValueExpr");
}

void SQLRSSCMLFunction::AcceptArgument(SQLVisitor *visitor) {
    if (visitor->DescendIntoMLFunction())
        for (int i = 0; i < arguments_.Count(); ++i)
            if (!arguments_[i].IsNull()) arguments_[i]->Accept(visitor);
}

void SQLRSSCMLFunction::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << GetName() << "(" << language_ << "(" << data_language_code(language_) << "),";
    if (arguments_.Count() > 0) PrintArgument(0);
    trace << ")";
}

void SQLRSSCMLOneLang::Accept(SQLVisitor *visitor) {
    AcceptArgument(visitor);
    visitor->VisitMLOneLang(this);
}

int SQLRSSCMLOneLang::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsMLOneLang(this);
}

int SQLRSSCMLOneLang::EqualsAsMLOneLang(SQLRSSCMLOneLang *other) {
    return EqualsAsFunction(other) && language_ == other->language_;
}

SQLRSSCValueExpr *SQLRSSCMLOneLang::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCMLOneLang(language_), context);
}

void SQLRSSCMLLangOf::Accept(SQLVisitor *visitor) {
    AcceptArgument(visitor);
    visitor->VisitMLLangOf(this);
}

int SQLRSSCMLLangOf::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsMLLangOf(this);
}

int SQLRSSCMLLangOf::EqualsAsMLLangOf(SQLRSSCMLLangOf *other) {
    return EqualsAsFunction(other) && language_ == other->language_;
}

SQLRSSCValueExpr *SQLRSSCMLLangOf::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCMLLangOf(language_), context);
}

void SQLRSSCMLCheckInLang::Accept(SQLVisitor *visitor) {
    AcceptArgument(visitor);
    visitor->VisitMLCheckInLang(this);
}

int SQLRSSCMLCheckInLang::Equals(SQLRSSCValueExpr *other) {
    return other->EqualsAsMLCheckInLang(this);
}

int SQLRSSCMLCheckInLang::EqualsAsMLCheckInLang(SQLRSSCMLCheckInLang *other) {
    return EqualsAsFunction(other) && language_ == other->language_;
}

SQLRSSCValueExpr *SQLRSSCMLCheckInLang::Clone(SQLCloneContext *context) {
    return CloneArgumentsInto(new SQLRSSCMLCheckInLang(language_), context);
}
