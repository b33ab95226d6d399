/*
 * Passes its input's rows through and replaces NULLs in the columns its operations name. DoPrepare
 * builds parallel store tables, gives each named column a store of its own and binds the foreign
 * keys over the input's row; DoFetch then reads the input's stores and writes the own ones, while
 * unnamed columns are read straight from the input. The addresses handed out by
 * DoGetValueStoreAddr change when DoPrepare runs, so a consumer has to ask for them afterwards.
 * The operations are applied in list order, but each one reads the input's value, not the result
 * of the one before.
 */
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/Common/SQLVisitor.h"

SQLRSClearUnref::SQLRSClearUnrefOp::~SQLRSClearUnrefOp() {
    delete columnIds;
    if (foreignKeys != nullptr) {
        for (int more = foreignKeys->First(); more; more = foreignKeys->Next())
            delete *foreignKeys->Current();
        delete foreignKeys;
    }
    // Only the table is freed here, not the stores its entries point to.
    delete[] slots;
}

void SQLRSClearUnref::SQLRSClearUnrefOp::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    static const char *const kModes[] = {"Clear", "Unref", "ClearUnref"};
    trace << "SQLRSClearUnrefOp(";
    trace.EndLine();
    trace.Indent();
    trace << "ColIds: ";
    if (columnIds != nullptr)
        for (int more = columnIds->First(); more; more = columnIds->Next())
            trace << " " << *columnIds->Current();
    trace.EndLine();
    // An unknown mode is still printed, as <?>, whereas DoFetch stops on it with an internal
    // error.
    trace << "Mode: " << (mode >= 0 && mode <= 2 ? kModes[mode] : "<?>");
    trace.EndLine();
    if (mode == 2 && foreignKeys != nullptr) {
        trace << "Foreign Key: ";
        for (int more = foreignKeys->First(); more; more = foreignKeys->Next())
            (*foreignKeys->Current())->Print();
        if (!trace.AtLineStart()) trace.EndLine();
    }
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

SQLRSClearUnref::SQLRSClearUnref(SQLRowSource *input, OperationList *operations, char fillCharacter)
    : input_(input),
      operations_(operations),
      // A NUL setting would put NUL bytes into texts: the default "*" serves instead.
      fillCharacter_(fillCharacter != '\0' ? fillCharacter : '*'),
      columnCount_(input->GetNumCols()) {}

SQLRSClearUnref::~SQLRSClearUnref() {
    FreeStores();
    delete[] descriptors_;
    delete input_;
    if (operations_ != nullptr) {
        for (int more = operations_->First(); more; more = operations_->Next())
            delete *operations_->Current();
        delete operations_;
    }
}

// The stores that inputStores_ points to belong to the input, so only the table goes. The null
// pointers let DoPrepare run again and turn DoGetValueStoreAddr back to the input's addresses.
void SQLRSClearUnref::FreeStores() {
    delete[] ownStores_;
    ownStores_ = nullptr;
    delete[] inputStores_;
    inputStores_ = nullptr;
    delete[] outputStores_;
    outputStores_ = nullptr;
}

SQLRowSource *SQLRSClearUnref::Simplify(SQLRSSimplifyInfo *usage) {
    // The input may answer with another node in its place, so the pointer has to be taken over
    // from the result.
    input_ = input_->Simplify(usage);
    return this;
}

SQLRowSource *SQLRSClearUnref::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    input_ = input_->PushDown(hints, pending);
    return this;
}

void SQLRSClearUnref::DoPrepare(SQLRSPrepareContext *context) {
    // A repeated prepare starts from nothing, because the input may now have other store addresses
    // or another column count.
    FreeStores();
    input_->Prepare(context);
    columnCount_ = input_->GetNumCols();
    const int n = columnCount_ > 0 ? columnCount_ : 1;
    try {
        ownStores_ = new SQLValueStore[n];
        inputStores_ = new SQLValueStore *[n];
        outputStores_ = new SQLValueStore *[n];
        for (int c = 0; c < columnCount_; ++c) {
            inputStores_[c] = input_->GetValueStoreAddr(c);
            // Each column starts as a pass-through; the loop over the operations redirects the
            // ones they name.
            outputStores_[c] = inputStores_[c];
        }
        if (operations_ != nullptr) {
            for (int more = operations_->First(); more; more = operations_->Next()) {
                SQLRSClearUnrefOp *op = *operations_->Current();
                if (op->columnIds == nullptr) continue;
                for (int id = op->columnIds->First(); id; id = op->columnIds->Next()) {
                    const int c = *op->columnIds->Current();
                    if (c < 0 || c >= columnCount_)
                        throw SQLException("QP000", 215, "SQLRSClearUnref: column id out of range");
                    // A second operation on the same column shares the store that the first one
                    // set up.
                    if (outputStores_[c] == &ownStores_[c]) continue;
                    const int depth = input_->GetColumnDescriptor(c)->GetDepth();
                    // A column of depth 3 gets an array of 3 elements; depth 0 or 1 keeps a single
                    // value.
                    if (depth >= 2) ownStores_[c].SetArray(depth);
                    outputStores_[c] = &ownStores_[c];
                }
            }
            // The pushed level gets a copy of the addresses, because a bind stack level frees its
            // array when popped and DoFetch still needs inputStores_. These are the input's stores
            // and not the output ones, so a foreign key sees the value as it was fetched, even if
            // an operation fills that same column.
            SQLValueStore **stores = new SQLValueStore *[n];
            for (int c = 0; c < columnCount_; ++c) stores[c] = inputStores_[c];
            context->PushLevel(input_, stores, columnCount_);
            try {
                for (int more = operations_->First(); more; more = operations_->Next()) {
                    SQLRSClearUnrefOp *op = *operations_->Current();
                    if (op->foreignKeys == nullptr) continue;
                    delete[] op->slots;
                    // Cleared before the allocation, so that the operation's destructor does not
                    // free the old table again if new throws.
                    op->slots = nullptr;
                    op->slots = new SQLValueStore *[op->foreignKeys->Count() + 1];
                    int i = 0;
                    for (int k = op->foreignKeys->First(); k; k = op->foreignKeys->Next(), ++i)
                        op->slots[i] = (*op->foreignKeys->Current())->Bind(context);
                }
            } catch (...) {
                // The level must come off on this path as well, or later bindings in the same pass
                // would count their offsets from the wrong top.
                context->PopLevel();
                throw;
            }
            context->PopLevel();
        }
    } catch (...) {
        // Without the tables the node hands out the input's stores again instead of half-built
        // ones.
        FreeStores();
        throw;
    }
}

const SQLColumnDescriptor *SQLRSClearUnref::DoGetColumnDescriptor(int column) {
    // The copies are made once and live until the node is deleted, so the returned pointers stay
    // valid across repeated prepares. The column index is not checked.
    if (descriptors_ == nullptr) {
        const int n = input_->GetNumCols();
        SQLColumnDescriptor *copies = new SQLColumnDescriptor[n > 0 ? n : 1];
        try {
            for (int c = 0; c < n; ++c) copies[c] = *input_->GetColumnDescriptor(c);
        } catch (...) {
            delete[] copies;
            throw;
        }
        // Stored only when all copies have succeeded, so a failed attempt is simply made again at
        // the next request.
        descriptors_ = copies;
    }
    return &descriptors_[column];
}

SQLValueStore *SQLRSClearUnref::DoGetValueStoreAddr(int column) {
    // Until DoPrepare has built the tables, the input's own address is the answer.
    if (outputStores_ == nullptr) return input_->GetValueStoreAddr(column);
    return outputStores_[column];
}

void SQLRSClearUnref::Fill(SQLValueStore &target, const SQLValueStore &source, int type, int length,
                           char fill) {
    // A value that is not NULL goes through unchanged, whatever the mode.
    if (!source.IsNull()) {
        target.Copy(source);
        return;
    }
    if (length < 0) length = 0;  // an unknown length fills nothing
    // The fill character matters only for the two text types: a NULL ZSQL_STRING of length 3 with
    // fill * becomes ***. Numbers, dates and raw values get the same result in each mode. A type
    // not listed here is an internal error.
    switch (type) {
        case ZSQL_INTEGER:
            target.SetInteger(0);
            break;
        case ZSQL_STRING:
            target.SetStringFill(length, fill);
            break;
        case ZSQL_REAL:
            target.SetReal(0.0);
            break;
        case ZSQL_DATE:
            target.SetDate(0);
            break;
        case ZSQL_TIMESTAMP:
            target.SetTimestamp(0);
            break;
        case ZSQL_RAW:
            target.SetRawZeros(length);
            break;
        case ZSQL_ML_STRING:
            target.SetMLStringFill(fill, length);
            break;
        default:
            SQL_INTERNAL_ERROR("Unexpected SQL type %d", type);
    }
}

int SQLRSClearUnref::DoFetch() {
    const int answer = input_->Fetch();
    // Without a new row the own stores are left alone and keep the values of the previous one.
    if (answer <= 0 || operations_ == nullptr) return answer;
    // When two operations name the same column, the later one decides, since both start from the
    // input's value. Clear followed by Unref turns a NULL text of length 2 into two unreference
    // characters, not two blanks.
    for (int more = operations_->First(); more; more = operations_->Next()) {
        SQLRSClearUnrefOp *op = *operations_->Current();
        char fill;
        switch (op->mode) {
            case 0:
                fill = ' ';
                break;
            case 1:
                fill = fillCharacter_;
                break;
            // One empty foreign key is enough to choose blanks, and the keys after it are not
            // evaluated for this row. With keys 5 and 7 the unreference character is used; with 5
            // and an empty one, a blank. An operation without keys behaves like mode 1.
            case 2: {
                fill = fillCharacter_;
                if (op->foreignKeys != nullptr) {
                    int i = 0;
                    for (int k = op->foreignKeys->First(); k; k = op->foreignKeys->Next(), ++i) {
                        (*op->foreignKeys->Current())->Evaluate();
                        // Slots follow the order of the foreign-key list, so i has to advance
                        // together with the list position.
                        if (op->slots[i]->IsEmpty()) {
                            fill = ' ';
                            break;
                        }
                    }
                }
                break;
            }
            default:
                SQL_INTERNAL_ERROR("Unexpected unref mode %d", op->mode);
        }
        if (op->columnIds == nullptr) continue;
        for (int id = op->columnIds->First(); id; id = op->columnIds->Next()) {
            const int c = *op->columnIds->Current();
            const SQLColumnDescriptor *descriptor = input_->GetColumnDescriptor(c);
            const SQLValueStore &source = *inputStores_[c];
            SQLValueStore &target = ownStores_[c];
            const int type = descriptor->GetType();
            const int length = descriptor->GetLength();
            // The own store is an array exactly when DoPrepare found a depth of 2 or more. The
            // source need not match it: a single value is repeated in each element, and a shorter
            // array is completed with empty values. With depth 3 and a source of 2 elements,
            // elements 0 and 1 come from the source and element 2 is filled.
            if (target.IsArray()) {
                const int depth = target.GetCount();
                for (int e = 0; e < depth; ++e) {
                    // For a missing element the reference is bound to the whole source merely to
                    // have a target; the next test then takes the other branch.
                    const SQLValueStore &element =
                        source.IsArray() ? (e < source.GetCount() ? source.GetElement(e) : source)
                                         : source;
                    if (source.IsArray() && e >= source.GetCount()) {
                        // A typed NULL stands for the missing element, so that Fill produces the
                        // column's empty value for it.
                        SQLValueStore null;
                        null.SetType(type);
                        null.SetNull();
                        Fill(target.GetElement(e), null, type, length, fill);
                    } else {
                        Fill(target.GetElement(e), element, type, length, fill);
                    }
                }
            } else {
                Fill(target, source, type, length, fill);
            }
        }
    }
    return answer;
}

// This request and the ones down to createTokenString end in UnexpectedMessage, so a caller must
// not offer this node a filter, sort, grouping or projection.
void SQLRSClearUnref::GetColumnRefs(int, int, pSQLRSSCColumnRefList *) {
    UnexpectedMessage("GetColumnRefs");
}
int SQLRSClearUnref::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    UnexpectedMessage("RejectsAllOnNullifiedCols");
}
void SQLRSClearUnref::CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) {
    UnexpectedMessage("CRefs2ParameterRefs");
}
SQLRowSource *SQLRSClearUnref::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSClearUnref::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSClearUnref::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSClearUnref::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSClearUnref::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSClearUnref::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
int SQLRSClearUnref::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}
SQLRowSource *SQLRSClearUnref::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *,
                                           int *) {
    UnexpectedMessage("CombineJoin");
}
void SQLRSClearUnref::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    UnexpectedMessage("createTokenString");
}

SQLRowSource *SQLRSClearUnref::DoClone(SQLCloneContext *) {
    // A cloner with this node as its template therefore fails when it is executed, not when it is
    // prepared.
    throw SQLException("QP000", 215, "Unexpected message SQLRSClearUnref::DoClone");
}

void SQLRSClearUnref::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSClearUnref");
    if (operations_ != nullptr)
        for (int more = operations_->First(); more; more = operations_->Next())
            (*operations_->Current())->Print();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    input_->Print();
    trace.Unindent();
    PrintClose();
}

void SQLRSClearUnref::DoAccept(SQLVisitor *visitor) {
    input_->Accept(visitor);
    // The input's entry is still on the visitor's row-source stack during this call, matching the
    // level over which the foreign keys were bound. Afterwards it is exchanged for this node, so
    // the parent finds one entry as usual.
    visitor->VisitClearUnref(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
