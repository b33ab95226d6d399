// The detach pass: takes a row-source tree, and every clone a company cloner holds, off its
// database session. The Close wrapper runs it, and so does an Attach that failed half way.
#pragma once

#include <cstdint>
#include <exception>

#include "db/lib/sql/Common/SQLVisitor.h"

// Every row source visited goes back to state 2 (prepared); every remote fetch closes its remote
// statement's use by the session (DoDetach); every company cloner forgets the session and lets
// the same visitor walk its current clone (when not cached) and every cached clone; every
// text-content expression forgets the session; every IN subquery predicate forgets its kept rows
// (a closed tree, cached by its statement, holds no rows).
//
// A fetch that fails to detach does not stop the pass: the other fetches are still detached and
// every node still reaches state 2. The first such exception is kept; Failed tells whether there
// was one and RethrowFailure passes it on.
class SQLDetachVisitor : public SQLVisitor {
  public:
    SQLDetachVisitor() {}

    void VisitRowSource(SQLRowSource *rowSource) override;
    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    void VisitCloner(SQLRSCloner *cloner) override;
    void VisitTextContent(SQLRSSCTextContent *textContent) override;
    void VisitInSubquery(SQLRSSCInSubquery *condition) override;

    int Failed() const { return failure_ != nullptr; }
    // Throws the first exception a fetch raised; nothing when none did.
    void RethrowFailure() const;

  private:
    std::exception_ptr failure_;
};
