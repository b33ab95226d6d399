/*
 * Types, casts and copies the two-operand operators, driven by a pair of constant rule tables for
 * each operator class. AddTypes matches the operands' possible types against the type rules and
 * keeps the outcome in ruleTypes_. When the owner settles on one result type, Cast uses the cast
 * rules to choose the operand types and stores the nodes the operands hand back. CreateRSSC builds
 * the runtime operator from the operands' runtime expressions. Name resolution and Cast both
 * replace operands, so both reset ruleTypes_ before they start.
 */
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

constexpr int32_t I = ZSQL_INTEGER, S = ZSQL_STRING, R = ZSQL_REAL, D = ZSQL_DATE,
                  T = ZSQL_TIMESTAMP, ID = ZSQL_INTERVAL_DAYS, IS = ZSQL_INTERVAL_SECONDS,
                  W = ZSQL_RAW;

// Operand order counts, so DATE + INTERVAL DAYS and INTERVAL DAYS + DATE need a row each. DATE +
// DATE has no row and therefore yields no type.
constexpr SQLVTSCTypeRule kAddTypeRules[] = {
    {I, I, I},  {I, R, R},    {R, I, R},  {R, R, R},    {D, ID, D},
    {T, IS, T}, {ID, ID, ID}, {ID, D, D}, {IS, IS, IS}, {IS, T, T},
};
// There is no row for mixed numbers, because an INTEGER operand is accepted as REAL: INTEGER +
// REAL asked for REAL matches just {R, R, R}. Adding {I, R, R} here would make that request
// ambiguous.
constexpr SQLVTSCTypeRule kAddCastRules[] = {
    {R, R, R},  {I, I, I},  {D, ID, D},   {ID, D, D},
    {T, IS, T}, {IS, T, T}, {ID, ID, ID}, {IS, IS, IS},
};
constexpr SQLVTSCTypeRule kSubtractTypeRules[] = {
    {I, I, I},  {I, R, R},  {R, I, R},  {R, R, R},    {D, D, ID},
    {D, ID, D}, {T, T, IS}, {T, IS, T}, {ID, ID, ID}, {IS, IS, IS},
};
// With a DATE on the left, a request for INTERVAL DAYS leaves one row, {D, D, ID}, and the right
// operand is cast to DATE. If both operands could be DATE or INTERVAL DAYS, {ID, ID, ID} matches
// as well and Cast falls back to REAL.
constexpr SQLVTSCTypeRule kSubtractCastRules[] = {
    {R, R, R},  {I, I, I},    {D, ID, D}, {T, IS, T},
    {D, D, ID}, {ID, ID, ID}, {T, T, IS}, {IS, IS, IS},
};
constexpr SQLVTSCTypeRule kMultiplyTypeRules[] = {
    {I, I, I}, {I, R, R}, {I, ID, ID}, {I, IS, IS}, {R, I, R}, {R, R, R}, {ID, I, ID}, {IS, I, IS},
};
constexpr SQLVTSCTypeRule kMultiplyCastRules[] = {
    {R, R, R}, {I, I, I}, {I, ID, ID}, {ID, I, ID}, {I, IS, IS}, {IS, I, IS},
};
// Two INTEGER operands also divide as REAL: 7 / 2 is typed REAL, and the single cast rule turns
// both operands into REAL.
constexpr SQLVTSCTypeRule kDivideTypeRules[] = {{I, I, R}, {I, R, R}, {R, I, R}, {R, R, R}};
constexpr SQLVTSCTypeRule kDivideCastRules[] = {{R, R, R}};
constexpr SQLVTSCTypeRule kModuloTypeRules[] = {{I, I, I}};
// A request for REAL still casts both operands to INTEGER, so the remainder is taken on integers
// whichever of the two result types is asked for.
constexpr SQLVTSCTypeRule kModuloCastRules[] = {{I, I, R}, {I, I, I}};
constexpr SQLVTSCTypeRule kConcatenateTypeRules[] = {{S, S, S}, {W, W, W}};
constexpr SQLVTSCTypeRule kConcatenateCastRules[] = {{S, S, S}, {W, W, W}};

// The row count is deduced from the array type, so adding a row to a table needs no change
// elsewhere.
template <size_t N>
constexpr int Count(const SQLVTSCTypeRule (&)[N]) {
    return static_cast<int>(N);
}

// "<prefix>'<symbol><suffix>".
String OperatorText(const char *prefix, const char *symbol, const char *suffix) {
    String text(prefix);
    // The opening quote is added here, but the closing one must come from the suffix, which is why
    // callers pass a suffix starting with a quote.
    text += "'";
    text += symbol;
    text += suffix;
    return text;
}

}  // namespace

// Rules is pasted into the table names: Add selects kAddTypeRules and kAddCastRules. A further
// operator needs both tables under that naming scheme besides its class in the header.
#define SQL_VTSC_DYADIC_DEFINE(Class, Rules, RuntimeClass)                                    \
    Class::Class(SQLVTSCValueExpr *left, SQLVTSCValueExpr *right)                             \
        : SQLVTSCDyadicOperator(left, right, k##Rules##TypeRules, Count(k##Rules##TypeRules), \
                                k##Rules##CastRules, Count(k##Rules##CastRules)) {}           \
    SQLRSSCValueExpr *Class::MakeRSSC(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {      \
        return new RuntimeClass(left, right);                                                 \
    }

SQL_VTSC_DYADIC_DEFINE(SQLVTSCAdd, Add, SQLRSSCAdd)
SQL_VTSC_DYADIC_DEFINE(SQLVTSCSubtract, Subtract, SQLRSSCSubtract)
SQL_VTSC_DYADIC_DEFINE(SQLVTSCMultiply, Multiply, SQLRSSCMultiply)
SQL_VTSC_DYADIC_DEFINE(SQLVTSCDivide, Divide, SQLRSSCDivide)
SQL_VTSC_DYADIC_DEFINE(SQLVTSCModulo, Modulo, SQLRSSCModulo)
SQL_VTSC_DYADIC_DEFINE(SQLVTSCConcatenate, Concatenate, SQLRSSCConcatenate)

#undef SQL_VTSC_DYADIC_DEFINE

SQLVTSCDyadicOperator::~SQLVTSCDyadicOperator() {
    delete left_;
    delete right_;
}

SQLVTSCValueExpr *SQLVTSCDyadicOperator::Cast(int type, int allowConversion) {
    ruleTypes_ = -1;
    SQLTypeSet leftTypes = left_->GetTypes();
    SQLTypeSet rightTypes = right_->GetTypes();
    const SQLVTSCTypeRule *match = nullptr;
    int ambiguous = 0;
    for (int i = 0; i < castRuleCount_; ++i) {
        const SQLVTSCTypeRule &rule = castRules_[i];
        if (rule.result != type) continue;
        // The loop only tests what the operands could become and casts nothing, so after an
        // ambiguous outcome both operands are still unchanged for the REAL attempt below.
        if (!leftTypes.Accepts(rule.left) || !rightTypes.Accepts(rule.right)) continue;
        if (match != nullptr) {
            ambiguous = 1;
            break;
        }
        match = &rule;
    }
    if (match != nullptr && !ambiguous) {
        // An operand may return a different node from its Cast, for example a reinterpret wrapper,
        // and may have deleted itself, so the result has to replace the member.
        left_ = left_->Cast(match->left, 1);
        right_ = right_->Cast(match->right, 1);
        return this;
    }
    // If both operands of an addition accept DATE and INTERVAL DAYS, a request for DATE matches
    // {D, ID, D} and {ID, D, D}. The nested call then uses {R, R, R}, and the wrapper gives the
    // REAL result the type DATE.
    if (ambiguous && (type == ZSQL_DATE || type == ZSQL_TIMESTAMP || type == ZSQL_INTERVAL_DAYS ||
                      type == ZSQL_INTERVAL_SECONDS)) {
        // The REAL rule of every operator is unique, so this returns this operator.
        SQLVTSCValueExpr *numeric = Cast(ZSQL_REAL, 1);
        return SQLVTSCReinterpretCast::Wrap(type, numeric);
    }
    String prefix = OperatorText("Type conflict on operator ", GetSymbol(), "'. Type ");
    ThrowTypeConflict("42T18", prefix.Text(), type, lineNumber);
}

SQLVTSCValueExpr *SQLVTSCDyadicOperator::Clone() {
    // Until Make succeeds the clones belong to nobody, so the handler frees them. Starting right
    // at null keeps its delete harmless when cloning the right operand is what failed.
    SQLVTSCValueExpr *left = left_->Clone();
    SQLVTSCValueExpr *right = nullptr;
    SQLVTSCDyadicOperator *clone;
    try {
        right = right_->Clone();
        clone = Make(left, right);
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
    // The constructor does not set the line. The cached types are not copied either, so the clone
    // derives its own on the first AddTypes.
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCDyadicOperator::CreateRSSC() {
    SQLRSSCValueExpr *left = left_->CreateRSSC();
    SQLRSSCValueExpr *right = nullptr;
    try {
        right = right_->CreateRSSC();
        return MakeRSSC(left, right);
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
}

void SQLVTSCDyadicOperator::AddTypes(SQLTypeSet &set) {
    // Zero is a valid cached outcome meaning that no rule applied, so -1 marks the underived state
    // and a repeated call raises the same error without walking the table again.
    if (ruleTypes_ < 0) {
        SQLTypeSet leftTypes = left_->GetTypes();
        SQLTypeSet rightTypes = right_->GetTypes();
        SQLTypeSet derived(0);
        for (int i = 0; i < typeRuleCount_; ++i) {
            const SQLVTSCTypeRule &rule = typeRules_[i];
            // One shared type is enough, so several rows can contribute: DATE minus an operand
            // that may be DATE or INTERVAL DAYS derives both INTERVAL DAYS and DATE.
            if (leftTypes.Intersects(rule.left) && rightTypes.Intersects(rule.right))
                derived.Add(rule.result);
        }
        ruleTypes_ = derived.Bits();
    }
    set.Add(ruleTypes_);
    if (set.IsEmpty())
        throw SQLExSyntaxError(
            "42T08", OperatorText("Incorrect operand types for operator ", GetSymbol(), "'"),
            lineNumber);
}

void SQLVTSCDyadicOperator::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << Label() << "(";
    left_->Print();
    trace << ",";
    right_->Print();
    trace << ")";
}

void SQLVTSCDyadicOperator::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    left_->MapColumnIds(level, shifts);
    right_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCDyadicOperator::MapColumnNamesToIds(SQLVTScope *scope,
                                                             SQLParseInfo *parseInfo, int flags,
                                                             SQLWhereUsedFunc whereUsed,
                                                             int rejectCombined) {
    int operandFlags = flags & ~kSQLVTMapWholeMLValue;
    ruleTypes_ = -1;
    left_ = left_->MapColumnNamesToIds(scope, parseInfo, operandFlags, whereUsed, 0);
    right_ = right_->MapColumnNamesToIds(scope, parseInfo, operandFlags, whereUsed, 0);
    // The operands were told not to reject a combined column themselves, so that the message can
    // name its use in an expression. Both are resolved first, so a resolution error on the right
    // comes before this check on the left.
    RejectPseudoColumn(left_, "42I10", "' used in expression");
    RejectPseudoColumn(right_, "42I10", "' used in expression");
    return this;
}

void SQLVTSCDyadicOperator::CheckTypes() {
    left_->CheckTypes();
    right_->CheckTypes();
}

void SQLVTSCDyadicOperator::CheckArrays() {
    left_->CheckArrays();
    right_->CheckArrays();
    // Depth 1 stands for a scalar.
    if (left_->GetDepth() != 1 || right_->GetDepth() != 1)
        throw SQLExSyntaxError("42I50", "Invalid use of array value in expression", lineNumber);
}

int SQLVTSCDyadicOperator::SameOperands(SQLVTSCDyadicOperator *other) {
    return ExprEqual(other->left_, left_) && ExprEqual(other->right_, right_);
}
