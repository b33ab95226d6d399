#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

namespace {

bool Tracing() {
    return SQLTraceStream::Instance().Flags() != 0;
}

void NewLine() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() != 0 && !trace.AtLineStart()) trace.EndLine();
}

// A counted reference to `expression` (null gives an empty one); deletes the expression when the
// reference cannot be made.
SQLRSSCValueExprRefPtr Hold(SQLRSSCValueExpr *expression) {
    SQLRSSCValueExprRefPtr reference;
    if (expression != nullptr) reference.New(expression);
    return reference;
}

// Puts each expression under a counted reference; when one fails, the expressions not yet held
// are deleted (a failing reference deletes its own expression).
void HoldAll(SQLRSSCValueExpr **pending, SQLRSSCValueExprRefPtr **targets, int count) {
    int i = 0;
    try {
        for (; i < count; ++i) {
            SQLRSSCValueExpr *expression = pending[i];
            pending[i] = nullptr;
            *targets[i] = Hold(expression);
        }
    } catch (...) {
        for (; i < count; ++i) delete pending[i];
        throw;
    }
}

SQLRSSCValueExpr *CloneOf(const SQLRSSCValueExprRefPtr &reference, SQLCloneContext *context) {
    return reference.IsNull() ? nullptr : reference->Clone(context);
}

}  // namespace

SQLRSSCBinaryOperator::~SQLRSSCBinaryOperator() {
    delete left_;
    delete right_;
}

void SQLRSSCBinaryOperator::Accept(SQLVisitor *visitor) {
    left_->Accept(visitor);
    right_->Accept(visitor);
    Visit(visitor);
}

void SQLRSSCBinaryOperator::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << Label() << "(";
    trace.EndLine();
    left_->Print();
    NewLine();
    right_->Print();
    NewLine();
    trace << ")";
}

int SQLRSSCBinaryOperator::SameOperands(SQLRSSCBinaryOperator *other) {
    return left_->Equals(other->left_) && right_->Equals(other->right_);
}

SQLRSSCValueExpr *SQLRSSCBinaryOperator::CloneOperator(SQLCloneContext *context) {
    SQLRSSCValueExpr *left = left_->Clone(context);
    SQLRSSCValueExpr *right = nullptr;
    try {
        right = right_->Clone(context);
        return Make(left, right);
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
}

void SQLRSSCAdd::Visit(SQLVisitor *visitor) {
    visitor->VisitAdd(this);
}
void SQLRSSCSubtract::Visit(SQLVisitor *visitor) {
    visitor->VisitSubtract(this);
}
void SQLRSSCMultiply::Visit(SQLVisitor *visitor) {
    visitor->VisitMultiply(this);
}
void SQLRSSCDivide::Visit(SQLVisitor *visitor) {
    visitor->VisitDivide(this);
}
void SQLRSSCModulo::Visit(SQLVisitor *visitor) {
    visitor->VisitModulo(this);
}
void SQLRSSCConcatenate::Visit(SQLVisitor *visitor) {
    visitor->VisitConcatenate(this);
}
void SQLRSSCIndexing::Visit(SQLVisitor *visitor) {
    visitor->VisitIndexing(this);
}

// ---- SUBSTRING ----

SQLRSSCSubstr::SQLRSSCSubstr(SQLRSSCValueExpr *source, SQLRSSCValueExpr *start,
                             SQLRSSCValueExpr *length) {
    SQLRSSCValueExpr *pending[3] = {source, start, length};
    SQLRSSCValueExprRefPtr *targets[3] = {&source_, &start_, &length_};
    HoldAll(pending, targets, 3);
}

void SQLRSSCSubstr::Accept(SQLVisitor *visitor) {
    source_->Accept(visitor);
    start_->Accept(visitor);
    if (!length_.IsNull()) length_->Accept(visitor);
    visitor->VisitSubstr(this);
}

int SQLRSSCSubstr::EqualsAsSubstr(SQLRSSCSubstr *other) {
    if (!source_->Equals(other->source_.Ptr()) || !start_->Equals(other->start_.Ptr())) return 0;
    if (length_.IsNull() || other->length_.IsNull())
        return length_.IsNull() && other->length_.IsNull();
    return length_->Equals(other->length_.Ptr());
}

void SQLRSSCSubstr::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Substr(";
    trace.EndLine();
    trace << "expr: ";
    source_->Print();
    NewLine();
    trace << "start: ";
    start_->Print();
    NewLine();
    if (length_.IsNull()) {
        trace << "length unspecified";
    } else {
        trace << "length: ";
        length_->Print();
    }
    NewLine();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCSubstr::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *source = CloneOf(source_, context);
    SQLRSSCValueExpr *start = nullptr, *length = nullptr;
    try {
        start = CloneOf(start_, context);
        length = CloneOf(length_, context);
    } catch (...) {
        delete source;
        delete start;
        throw;
    }
    return new SQLRSSCSubstr(source, start, length);
}

// ---- TRIM ----

SQLRSSCTrim::SQLRSSCTrim(int spec, SQLRSSCValueExpr *character, SQLRSSCValueExpr *source)
    : spec_(spec) {
    SQLRSSCValueExpr *pending[2] = {character, source};
    SQLRSSCValueExprRefPtr *targets[2] = {&character_, &source_};
    HoldAll(pending, targets, 2);
}

void SQLRSSCTrim::Accept(SQLVisitor *visitor) {
    if (!character_.IsNull()) character_->Accept(visitor);
    source_->Accept(visitor);
    visitor->VisitTrim(this);
}

void SQLRSSCTrim::Print() {
    if (!Tracing()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    const char *spec = SQLUtil::TrimSpecName(spec_);
    trace << "Trim(";
    trace.EndLine();
    trace << "spec: " << spec;
    trace.EndLine();
    if (character_.IsNull()) {
        trace << "character unspecified";
    } else {
        trace << "character: ";
        character_->Print();
    }
    NewLine();
    trace << "source: ";
    source_->Print();
    NewLine();
    trace << ")";
}

SQLRSSCValueExpr *SQLRSSCTrim::Clone(SQLCloneContext *context) {
    SQLRSSCValueExpr *character = CloneOf(character_, context);
    SQLRSSCValueExpr *source = nullptr;
    try {
        source = CloneOf(source_, context);
    } catch (...) {
        delete character;
        throw;
    }
    return new SQLRSSCTrim(spec_, character, source);
}
