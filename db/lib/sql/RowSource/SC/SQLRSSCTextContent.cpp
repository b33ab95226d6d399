#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"

#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_compnr.h"

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

}  // namespace

SQLRSSCTextContent::~SQLRSSCTextContent() {
    delete textNumber_;
    delete language_;
}

void SQLRSSCTextContent::Accept(SQLVisitor *visitor) {
    textNumber_->Accept(visitor);
    language_->Accept(visitor);
    visitor->VisitTextContent(this);
}

void SQLRSSCTextContent::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "TextContent(";
    textNumber_->Print();
    trace << ", ";
    language_->Print();
    trace << ", " << company_ << ")";
}

SQLRSSCValueExpr *SQLRSSCTextContent::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *number = textNumber_->Clone(context);
    SQLRSSCValueExpr *language = nullptr;
    try {
        language = language_->Clone(context);
        return new SQLRSSCTextContent(number, language, company_);
    } catch (...) {
        delete number;
        delete language;
        throw;
    }
}

void SQLRSSCTextContent::createQPoperand() {
    SQL_UNEXPECTED_MESSAGE("SQLRSSCTextContent", "createQPoperand");
}

void SQLRSSCTextContent::createNatValueExpr() {
    SQL_NOT_IMPLEMENTED("SQLRSSCTextContent", "createNatValueExpr");
}

void SQLRSSCCompnrVariableTextContent::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "CompnrVariableTextContent(";
    textNumber_->Print();
    trace << ", ";
    language_->Print();
    trace << ", ";
    parameter_->Print();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCCompnrVariableTextContent::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *number = textNumber_->Clone(context);
    SQLRSSCValueExpr *language = nullptr;
    try {
        language = language_->Clone(context);
        int fixed = 0;
        if (context != nullptr)
            for (int more = context->First(); more && !fixed; more = context->Next())
                fixed = *context->Current() == parameter_;
        if (fixed) {
            const int company = map_compnr(parameter_->GetInteger(), find_compnr_map("zttxt010"));
            return new SQLRSSCTextContent(number, language, company);
        }
        return new SQLRSSCCompnrVariableTextContent(number, language, parameter_);
    } catch (...) {
        delete number;
        delete language;
        throw;
    }
}

SQLRSSCPTFunc::SQLRSSCPTFunc(const char *name, pSQLRSSCValueExprList *arguments)
    : name_(nullptr), arguments_(arguments) {
    try {
        name_ = SQLStrDup(name);
    } catch (...) {
        SQLRSSCDeleteList(arguments_);
        throw;
    }
}

SQLRSSCPTFunc::~SQLRSSCPTFunc() {
    delete[] name_;
    SQLRSSCDeleteList(arguments_);
}

void SQLRSSCPTFunc::Accept(SQLVisitor *visitor) {
    SQLRSSCAcceptList(arguments_, visitor);
    visitor->VisitPTFunc(this);
}

void SQLRSSCPTFunc::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "PTFunc(" << name_ << "(";
    int first = 1;
    if (arguments_ != nullptr)
        for (int more = arguments_->First(); more; more = arguments_->Next()) {
            if (!first) trace << ",";
            first = 0;
            (*arguments_->Current())->Print();
        }
    trace << "))";
}
