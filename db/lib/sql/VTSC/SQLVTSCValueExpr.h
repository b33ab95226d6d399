// The logical scalar expressions: the trees of select items, operands of predicates, SET values
// and sort and group expressions, as the parser builds them and the query analysis resolves,
// checks, types and finally turns into runtime expressions (SQLRSSCValueExpr).
//
// Their owner drives them in a fixed order: MapColumnNamesToIds, CheckArrays, CheckTypes,
// GetTypes or AddTypes, Cast, then CreateRSSC once per execution tree. MapColumnNamesToIds, Cast
// and Clone return the expression that stands in this one's place from then on; the owner stores
// it and no longer uses the old pointer (a node that replaces itself has deleted itself after
// handing its operands on). Print, IsEqual, Clone and CreateRSSC leave the tree unchanged.
//
// An expression owns its operands and deletes them in its destructor. Statement errors are
// SQLExSyntaxError (native 302) at a line number: 42I.. for names and arrays, 42T.. for types.
#pragma once

#include <cstdint>
#include <new>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/List.h"
#include "db/lib/sql/include/RefPtr.h"
#include "db/lib/sql/include/SQLTypeSet.h"

class SQLColumnIdMappingList;
class SQLParseInfo;
class SQLRSSCValueExpr;
class SQLVTScope;

class SQLVTSCColumnRef;
class SQLVTSCParameterRef;
class SQLVTSCStringConst;
class SQLVTSCRawConst;
class SQLVTSCIntegerConst;
class SQLVTSCRealConst;
class SQLVTSCDateConst;
class SQLVTSCTimestampConst;
class SQLVTSCIdentifier;
class SQLVTSCAdd;
class SQLVTSCSubtract;
class SQLVTSCMultiply;
class SQLVTSCDivide;
class SQLVTSCModulo;
class SQLVTSCConcatenate;
class SQLVTSCSubstr;
class SQLVTSCIndexing;
class SQLVTSCSubstrOrIndexing;
class SQLVTSCTrim;
class SQLVTSCCast;
class SQLVTSCReinterpretCast;
class SQLVTSCCase;
class SQLVTSCEnumDescription;
class SQLVTSCTextContent;
class SQLVTSCPTFunc;
class SQLVTSCFunction;
class SQLVTSCSetFuncSpec;

// Name-resolution flag: a multi-language value may be taken whole (without it a multi-language
// column is read in the statement's data language).
constexpr int kSQLVTMapWholeMLValue = 0x200;

class SQLVTSCValueExpr : public SQLVTObject {
  public:
    SQLVTSCValueExpr() {}
    SQLVTSCValueExpr(const SQLVTSCValueExpr &) = delete;
    SQLVTSCValueExpr &operator=(const SQLVTSCValueExpr &) = delete;
    // Deletes the operands (each class's destructor).
    ~SQLVTSCValueExpr() override {}

    // Makes the expression deliver values of the one type `type` (an SQLValueStore code); returns
    // the expression that stands in this one's place (this node, a replacement, or a new node
    // wrapping it). allowConversion 1 lets a leaf accept a type that converts implicitly (INTEGER
    // where REAL is asked, STRING where ML STRING is asked). Raises the class's 42T code when the
    // type cannot be delivered; the tree is then left as far as it was transformed.
    virtual SQLVTSCValueExpr *Cast(int type, int allowConversion) = 0;
    // A deep copy, owned by the caller (operands copied too; parameters shared, never copied).
    // On std::bad_alloc whatever was copied is deleted.
    virtual SQLVTSCValueExpr *Clone() = 0;
    // A new runtime expression for this expression, owned by the caller; on failure what was
    // built is deleted.
    virtual SQLRSSCValueExpr *CreateRSSC() = 0;
    // ORs the possible result types into `set`; raises the class's type error when no type is
    // possible.
    virtual void AddTypes(SQLTypeSet &set) = 0;
    // The possible result types: AddTypes on an empty set.
    virtual SQLTypeSet GetTypes();
    // Trace output in the layout each class states (operators, casts and leaves print inline,
    // without line ends); writes nothing while no trace flag is set but still walks the operands.
    virtual void Print() = 0;
    // Renumbers resolved column references of scope `level` through `shifts` (composite
    // expressions pass both to every operand).
    virtual void MapColumnIds(int level, SQLColumnIdMappingList *shifts) = 0;
    // Resolves names through `scope` (borrowed for the call); returns the expression that stands
    // in this one's place. parseInfo and whereUsed (may be null) are borrowed; rejectCombined 1
    // when the caller cannot take a combined column.
    virtual SQLVTSCValueExpr *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                  int flags, SQLWhereUsedFunc whereUsed,
                                                  int rejectCombined) = 0;
    virtual int IsIdentifier() { return 0; }
    virtual SQLVTSCIdentifier *AsIdentifier() { return nullptr; }
    virtual int IsSubstrOrIndexing() { return 0; }
    virtual SQLVTSCSubstrOrIndexing *AsSubstrOrIndexing() { return nullptr; }
    // 1 for the integer constant and the two interval constants derived from it.
    virtual int IsIntegerConst() { return 0; }
    virtual SQLVTSCIntegerConst *AsIntegerConst() { return nullptr; }
    virtual int IsSetFuncSpec() { return 0; }
    virtual SQLVTSCSetFuncSpec *AsSetFuncSpec() { return nullptr; }
    virtual int IsStringConst() { return 0; }
    // The number of values the expression yields: 1 for a scalar, the array size for an array.
    virtual int GetDepth() { return 1; }
    // 1 for a combined column (several stored columns under one name).
    virtual int IsPseudoColumnRef() { return 0; }
    virtual int IsColumnRef() { return 0; }
    // 1 when the value is known before rows are read (literals and parameters).
    virtual int IsConstant() { return 0; }
    virtual int IsParameterRef() { return 0; }
    // Structural equality: `other`'s IsEqualTo overload for this expression's class. Only that
    // class overrides the overload, so expressions of different classes are never equal.
    virtual int IsEqual(SQLVTSCValueExpr *other) { return 0; }
    // Second step of the double dispatch: 1 when this expression equals `other`, an expression
    // of the named class. 0 in the base.
    virtual int IsEqualTo(SQLVTSCColumnRef *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCParameterRef *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCStringConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCRawConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCIntegerConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCRealConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCDateConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCTimestampConst *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCIdentifier *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCAdd *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCSubtract *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCMultiply *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCDivide *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCModulo *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCConcatenate *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCSubstr *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCIndexing *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCSubstrOrIndexing *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCTrim *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCCast *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCReinterpretCast *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCCase *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCEnumDescription *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCTextContent *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCPTFunc *other) { return 0; }
    virtual int IsEqualTo(SQLVTSCFunction *other) { return 0; }
    // Checks operand types that AddTypes does not cover; nothing in the base.
    virtual void CheckTypes() {}
    // Rejects array values where the class does not allow them; nothing in the base.
    virtual void CheckArrays() {}

    // The name of a combined column, for the messages that reject one; null for every other
    // expression (the combined-column reference answers its name).
    virtual const char *GetPseudoColumnName() { return nullptr; }

    // Raises SQLExSyntaxError `sqlState` with "Combined column '" + the name + `tail` at the
    // operand's line when `operand` is a combined column; else nothing.
    static void RejectPseudoColumn(SQLVTSCValueExpr *operand, const char *sqlState,
                                   const char *tail);
    // Raises SQLExSyntaxError `sqlState` with `prefix` + the name of `type` (SQLUtil::TypeName)
    // + " expected" at `line`.
    [[noreturn]] static void ThrowTypeConflict(const char *sqlState, const char *prefix, int type,
                                               int line);
};

// The comparison composite expressions apply to their operands: 1 when a and b are the same
// object, else a's IsEqual with b. Both null counts as equal, one null as different.
int ExprEqual(SQLVTSCValueExpr *a, SQLVTSCValueExpr *b);

// A new runtime node `Node(args...)` whose constructor owns the operands among `args` and frees
// them itself when it fails. The memory is taken first: when it cannot be had, `release` frees the
// operands (still the caller's); when the constructor fails only the memory is given back, so that
// no operand is freed twice. Passes the exception on in both cases.
template <class Node, class Release, class... Args>
Node *SQLVTSCNewOwningRuntime(Release release, Args... args) {
    void *memory;
    try {
        memory = ::operator new(sizeof(Node));
    } catch (...) {
        release();
        throw;
    }
    try {
        return new (memory) Node(args...);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
}

// A counted reference to an expression shared by several holders (set-function arguments,
// REFERS TO predicates); the expression is deleted with the last reference.
typedef RefPtr<SQLVTSCValueExpr> SQLVTSCValueExprRefPtr;

// Expression pointers; the list does not delete them (its holder does).
class pSQLVTSCValueExprList : public List<SQLVTSCValueExpr *> {};
