/*
 * Handles x(n) while it may still mean an array element or the rest of a string. No field records
 * which: IsIndexing reads the operand's depth each time, so the answer counts only once names are
 * resolved, and replacing the operand can change it. Casting, type collection, type checks and
 * runtime creation branch on it, whereas cloning, printing and name mapping treat both forms
 * alike. In either form the argument has to be a scalar that allows INTEGER.
 */
#include "db/lib/sql/VTSC/SQLVTSCSubstrOrIndexing.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

const char kSubstrTypeText[] =
    "Invalid type for operand of substring operator. Expected type STRING or RAW";
const char kSubstrStartText[] =
    "Invalid type for operand of substring operator. Expected type INTEGER";

}  // namespace

SQLVTSCSubstrOrIndexing::~SQLVTSCSubstrOrIndexing() {
    delete operand_;
    delete argument_;
}

SQLVTSCValueExpr *SQLVTSCSubstrOrIndexing::Cast(int type, int allowConversion) {
    if (IsIndexing()) {
        SQLTypeSet types = operand_->GetTypes();
        // Passes when the operand already holds the requested type or, with `allowConversion` set,
        // accepts it. With `allowConversion` 0 an operand of only INTEGER is refused for STRING,
        // even if it could be converted.
        if (!(types.Bits() & type) && !(allowConversion && types.Accepts(type)))
            ThrowTypeConflict("42T10", "Type conflict on indexing expression. Type ", type,
                              lineNumber);
    } else {
        if (type != ZSQL_STRING && type != ZSQL_RAW)
            ThrowTypeConflict("42T09", "Type conflict on substring expression. Type ", type,
                              lineNumber);
        operand_ = operand_->Cast(type, allowConversion);
    }
    // Index and start position are both integers, so this cast serves both forms.
    argument_ = argument_->Cast(ZSQL_INTEGER, 1);
    return this;
}

SQLVTSCValueExpr *SQLVTSCSubstrOrIndexing::Clone() {
    // Copies stay owned here until the new node has taken them, so a throw on the way deletes
    // them. The form needs no copying, as the clone derives it from its own operand.
    std::unique_ptr<SQLVTSCValueExpr> operand(operand_->Clone());
    std::unique_ptr<SQLVTSCValueExpr> argument(argument_->Clone());
    SQLVTSCSubstrOrIndexing *clone = new SQLVTSCSubstrOrIndexing(operand.get(), argument.get());
    operand.release();
    argument.release();
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCSubstrOrIndexing::CreateRSSC() {
    SQLRSSCValueExpr *operand = nullptr, *argument = nullptr;
    // Runs with the pointers as they are at that moment: if the argument's creation throws, the
    // operand is deleted and the argument is still null.
    auto release = [&] {
        delete operand;
        delete argument;
    };
    try {
        operand = operand_->CreateRSSC();
        argument = argument_->CreateRSSC();
    } catch (...) {
        release();
        throw;
    }
    // Both runtime nodes own their operands from their construction on (the substring frees them
    // itself when its construction fails).
    if (IsIndexing()) return SQLVTSCNewOwningRuntime<SQLRSSCIndexing>(release, operand, argument);
    // The null third operand is the absent length, so the substring runs to the end. The cast
    // gives the template a typed pointer.
    return SQLVTSCNewOwningRuntime<SQLRSSCSubstr>(release, operand, argument,
                                                  static_cast<SQLRSSCValueExpr *>(nullptr));
}

void SQLVTSCSubstrOrIndexing::AddTypes(SQLTypeSet &set) {
    if (IsIndexing()) {
        // An element has the types of its array, so the operand adds them directly and the STRING
        // or RAW restriction does not apply.
        operand_->AddTypes(set);
        return;
    }
    SQLTypeSet types = operand_->GetTypes();
    if (types.Intersects(ZSQL_STRING)) set.Add(ZSQL_STRING);
    if (types.Intersects(ZSQL_RAW)) set.Add(ZSQL_RAW);
    if (set.IsEmpty()) throw SQLExSyntaxError("42T06", kSubstrTypeText, lineNumber);
}

void SQLVTSCSubstrOrIndexing::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SubstrOrIndexing(";
    operand_->Print();
    trace << ",";
    argument_->Print();
    trace << ")";
}

void SQLVTSCSubstrOrIndexing::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    operand_->MapColumnIds(level, shifts);
    argument_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCSubstrOrIndexing::MapColumnNamesToIds(SQLVTScope *scope,
                                                               SQLParseInfo *parseInfo, int flags,
                                                               SQLWhereUsedFunc whereUsed,
                                                               int rejectCombined) {
    // The operand loses flag 0x200 and the argument keeps it. The form is not consulted here,
    // because the depth may not be known until the operand is resolved.
    operand_ = operand_->MapColumnNamesToIds(scope, parseInfo, flags & ~kSQLVTMapWholeMLValue,
                                             whereUsed, 0);
    argument_ = argument_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    RejectPseudoColumn(operand_, "42I09", "' in indexing or substring expression");
    RejectPseudoColumn(argument_, "42I09", "' in indexing or substring expression");
    return this;
}

void SQLVTSCSubstrOrIndexing::CheckTypes() {
    operand_->CheckTypes();
    argument_->CheckTypes();
    // Read ahead of the branch since both forms need it; only the error differs, 42T07 for an
    // index and 42T06 for a start position.
    int integerArgument = argument_->GetTypes().Intersects(ZSQL_INTEGER);
    if (IsIndexing()) {
        if (!integerArgument)
            throw SQLExSyntaxError("42T07", "Invalid type for array index. Expected type INTEGER",
                                   lineNumber);
        return;
    }
    // The start is tested before the operand, so if both have a wrong type the message about
    // INTEGER is the one raised.
    if (!integerArgument) throw SQLExSyntaxError("42T06", kSubstrStartText, lineNumber);
    if (!operand_->GetTypes().Intersects(ZSQL_STRING | ZSQL_RAW))
        throw SQLExSyntaxError("42T06", kSubstrTypeText, lineNumber);
}

// The operand's depth is no error here: 2 or more simply makes the node an indexing. Only the
// argument must have depth 1.
void SQLVTSCSubstrOrIndexing::CheckArrays() {
    argument_->CheckArrays();
    if (argument_->GetDepth() != 1)
        throw SQLExSyntaxError("42I50",
                               IsIndexing() ? "Index in array indexing operator is an array value"
                                            : "Start of substring is an array value",
                               lineNumber);
}

// The form is not compared, as it follows from the operand.
int SQLVTSCSubstrOrIndexing::IsEqualTo(SQLVTSCSubstrOrIndexing *other) {
    return ExprEqual(other->operand_, operand_) && ExprEqual(other->argument_, argument_);
}
