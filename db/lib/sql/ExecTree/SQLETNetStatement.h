// The network DELETE and UPDATE: execution trees without rows that send one searched DELETE or
// UPDATE on one table of one company whole to the table's database driver, as a token string
// built at construction. The driver reports how many rows it processed.
//
// Construction checks that the condition runs on the table's driver, collects the parameters it
// and the SET values use (each once) and writes the token string. Prepare creates the remote
// statement with the network agent, Attach attaches it for the session, and each Exec binds the
// parameters' current values and sends the statement, answering the rows the driver processed;
// the agent's errors pass through. The destructor destroys the remote statement. The operations
// these trees refuse stop with "Unexpected message <class>::<operation>".
#pragma once

#include <cstdint>

#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLSchema.h"

class SQLDBInstance;

// What the two statements share.
class SQLETNetStatement : public SQLExecTree {
  public:
    ~SQLETNetStatement() override;
    virtual const char *ClassName() const = 0;

    // Nothing to visit.
    void Accept(SQLVisitor *visitor) override {}
    // The tree itself.
    SQLExecTree *Optimize() override { return this; }
    void Prepare(SQLRSPrepareContext *context) override;
    void Attach(int sessionId) override;
    void SetTimeOut(int64_t deadline) override;
    int Exec() override;
    void Close() override;
    // Refused: there are no rows.
    int GetNumCols() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int column) override;
    SQLValueStore *GetValueStoreAddr(int column) override;
    int SetMaxRows(int rows) override;
    void SetBufferSize(int size) override;
    int Fetch() override;
    int SkipRows(int count) override;
    int Break() override;
    virtual void SetHints();
    // "<class>(", one level deeper "TokenString: " and the token string in double quotes, ")".
    void Print() override;

    const SQLTokenString &GetTokenString() const { return tokens_; }
    List<const SQLParameter *> &GetParameters() { return parameters_; }
    const SQLDBInstance *GetDBInstance() const { return instance_; }

  protected:
    // The instance for (company, table) and the table's schema: SQLExZDBError 505 when no driver
    // serves the table, the schema lookup's exception for an unknown table.
    SQLETNetStatement(const char *tableName, int company);
    // Checks that the condition runs on the table's driver (SQLException "QP060", native 0,
    // with `refusal` otherwise) and collects its parameters.
    void CheckCondition(SQLRSSCSearchCond *condition, const char *refusal);
    // Adds the parameters of the expression's references, each parameter once.
    void CollectParameters(SQLRSSCValueExpr *expression);
    // Writes the condition (or the null token) and deletes it.
    void EncodeCondition(SQLRSSCSearchCond *condition);
    [[noreturn]] void Refuse(const char *operation) const;

    SQLSchemaPtr schema_;
    SQLTokenString tokens_;
    SQLDBInstance *instance_;
    List<const SQLParameter *> parameters_;
    pSQLOuterCRef2ParamList outerRefs_;
    int32_t statementId_;

  private:
    void AddParameter(const SQLParameter *parameter);
};

class SQLETNetDelete : public SQLETNetStatement {
  public:
    // Owns the condition (null for none) during the call: it is encoded, then deleted; also when
    // the construction fails.
    SQLETNetDelete(const char *tableName, int company, SQLRSSCSearchCond *condition);
    const char *ClassName() const override { return "SQLETNetDelete"; }
};

class SQLETNetUpdate : public SQLETNetStatement {
  public:
    // The SET items: column numbers (schema positions) and value expressions of equal length,
    // both owned from the call on; the condition as for DELETE.
    SQLETNetUpdate(const char *tableName, int company, intList *columns,
                   pSQLRSSCValueExprList *values, SQLRSSCSearchCond *condition);
    ~SQLETNetUpdate() override;
    const char *ClassName() const override { return "SQLETNetUpdate"; }

    // Creates the remote statement and binds every SET value that does not read the row's
    // columns (the others are the driver's to compute: there is no row here to bind them to).
    void Prepare(SQLRSPrepareContext *context) override;
    // Evaluates each bound SET value and checks it against its column's domain before anything
    // is sent: SQLException with the conversion's SQLSTATE and native code and "Value cannot be
    // assigned to column <name>", or "23000" 205 "Domain contraint on column <name> violated";
    // the statement stays prepared. Then binds and executes as the base.
    int Exec() override;

    intList *GetColumns() const { return columns_; }
    pSQLRSSCValueExprList *GetValues() const { return values_; }

  private:
    void CheckValues();

    intList *columns_;
    pSQLRSSCValueExprList *values_;
    SQLValueStore **valueStores_;
};
