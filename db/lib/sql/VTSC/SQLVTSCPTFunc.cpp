/*
 * Carries a call to a function the library does not evaluate itself from the parsed tree to its
 * runtime expression. Name resolution runs over the arguments and may replace them in the list,
 * and the type and array checks then see the resolved arguments. CreateRSSC finally builds the
 * runtime expression from the name's full text and the arguments' runtime forms. The walks use the
 * argument list's own First/Next cursor, so a nested walk over the same list would disturb the
 * outer one.
 */
#include "db/lib/sql/VTSC/SQLVTSCPTFunc.h"

#include <memory>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"

SQLVTSCPTFunc::~SQLVTSCPTFunc() {
    delete name_;
    delete arguments_;
}

const char *SQLVTSCPTFunc::GetName() const {
    return name_->GetFullName();
}

// The name is rebuilt from its full text rather than shared, because both nodes delete their
// names. Each new piece stays in a unique_ptr until its next owner has it, so an exception part
// way frees the partial copy.
SQLVTSCValueExpr *SQLVTSCPTFunc::Clone() {
    std::unique_ptr<SQLVTSCIdentifier::String> token(new SQLVTSCIdentifier::String(GetName()));
    std::unique_ptr<SQLVTSCIdentifier> name(new SQLVTSCIdentifier(token.get()));
    // The identifier owns the token from here on; keeping it in the unique_ptr as well would
    // delete it twice.
    token.release();
    name->lineNumber = name_->lineNumber;
    std::unique_ptr<SQLVTSCValueExprList> arguments(new SQLVTSCValueExprList());
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next()) {
        std::unique_ptr<SQLVTSCValueExpr> copy(a->Clone());
        arguments->Append(copy.get());
        copy.release();
    }
    SQLVTSCPTFunc *copy = new SQLVTSCPTFunc(name.get(), arguments.get());
    name.release();
    arguments.release();
    copy->lineNumber = lineNumber;
    return copy;
}

// Ownership of the list moves in steps: until the constructor is called, a failure must free the
// list here, and from then on the constructor does so. Allocation is separated from construction
// to keep those two cases apart.
SQLRSSCValueExpr *SQLVTSCPTFunc::CreateRSSC() {
    pSQLRSSCValueExprList *list = new pSQLRSSCValueExprList();
    try {
        for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next()) {
            std::unique_ptr<SQLRSSCValueExpr> argument(a->CreateRSSC());
            list->Append(argument.get());
            argument.release();
        }
    } catch (...) {
        SQLRSSCDeleteList(list);
        throw;
    }
    void *memory;
    try {
        memory = ::operator new(sizeof(SQLRSSCPTFunc));
    } catch (...) {
        SQLRSSCDeleteList(list);
        throw;
    }
    try {
        // The constructor frees the list when it fails.
        return new (memory) SQLRSSCPTFunc(GetName(), list);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
}

void SQLVTSCPTFunc::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "PTFunc(";
    trace.Indent();
    name_->Print();
    trace << "(";
    bool first = true;
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next()) {
        if (!first) trace << ",";
        first = false;
        a->Print();
    }
    trace << ")";
    trace.Unindent();
    trace << ")";
}

void SQLVTSCPTFunc::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next())
        a->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCPTFunc::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                     int flags, SQLWhereUsedFunc whereUsed, int) {
    // Resolving an argument may return a different node, so the result is put back at the cursor
    // before the walk moves on.
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next())
        arguments_->SetCurrent(a->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0));
    return this;
}

int SQLVTSCPTFunc::IsEqualTo(SQLVTSCPTFunc *other) {
    if (!ExprEqual(name_, other->name_)) return 0;
    // Equal counts let the loop test only a for the end, since b then runs out at the same step.
    if (arguments_->Count() != other->arguments_->Count()) return 0;
    SQLVTSCValueExpr *b = other->arguments_->First();
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr;
         a = arguments_->Next(), b = other->arguments_->Next())
        if (!ExprEqual(a, b)) return 0;
    return 1;
}

void SQLVTSCPTFunc::CheckTypes() {
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next()) {
        a->CheckTypes();
        // One possible type in common with STRING is enough; the argument is not cast, so its
        // other types stay open.
        if (!a->GetTypes().Intersects(SQLTypeSet::kString))
            throw SQLExSyntaxError("42T29",
                                   ::String("Type conflict on pass-through function ") + GetName(),
                                   lineNumber);
    }
}

void SQLVTSCPTFunc::CheckArrays() {
    for (SQLVTSCValueExpr *a = arguments_->First(); a != nullptr; a = arguments_->Next())
        a->CheckArrays();
}
