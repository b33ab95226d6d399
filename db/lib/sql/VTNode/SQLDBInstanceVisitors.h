// Two visitors over runtime conditions and expressions: whether everything a condition reaches
// runs on one database instance, and which statement parameters it uses.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/include/List.h"

class SQLDBInstance;
class SQLParameter;

// Decides whether a condition or expression can be evaluated entirely by one database instance
// (the driver that serves a table for a company): after the tree's Accept, GetResult is 1 when
// every fetch it reaches (subqueries included) runs on the target, it holds no company cloner,
// every TEXT_CONTENT reads a text table that the target serves, and no CASE or COALESCE has a
// result that is an array or a multi-language value (the driver computes only single values).
class SQLOperatesOnThisDBInstanceVisitor : public SQLVisitor {
  public:
    // The target is borrowed for the visitor's life.
    explicit SQLOperatesOnThisDBInstanceVisitor(const SQLDBInstance *target)
        : target_(target), result_(1) {}

    // 0 when the fetch does not run on the target's driver.
    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    // 0: a per-company cloner cannot be sent to one driver.
    void VisitCloner(SQLRSCloner *cloner) override;
    // 0 when the instance of "zttxt010" for the text's company is another than the target (that
    // instance's SQLExZDBError 505 passes on when the text table has no driver).
    void VisitTextContent(SQLRSSCTextContent *textContent) override;
    // 0 when a THEN, ELSE or COALESCE argument of the expression, or the operand of a simple
    // CASE, is an array (depth above 1) or of type ML STRING.
    void VisitCase(SQLRSSCCase *expression) override;

    int GetResult() const { return result_; }

  private:
    const SQLDBInstance *target_;
    int32_t result_;
};

// Collects the parameter of every parameter reference it visits, in the order of the walk; a
// parameter referred to twice is collected twice.
class SQLGetParametersVisitor : public SQLVisitor {
  public:
    SQLGetParametersVisitor() {}
    ~SQLGetParametersVisitor() {}

    void VisitParameterRef(SQLRSSCParameterRef *reference) override;

    // 1 with the cursor on the first parameter, 0 for none.
    int FirstParameter() { return parameters_.First(); }
    // 1 with the cursor on the next parameter, 0 at the end.
    int NextParameter() { return parameters_.Next(); }
    // The parameter at the cursor.
    const SQLParameter *CurrentParameter() const { return *parameters_.Current(); }
    List<const SQLParameter *> &GetParameters() { return parameters_; }

  private:
    List<const SQLParameter *> parameters_;
};
