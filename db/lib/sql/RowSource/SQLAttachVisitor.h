// The attach pass: carries a database session into a row-source tree. The Attach wrapper of the
// row sources runs it over the whole tree (subqueries included).
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

// Every row source visited goes to state 3 (attached); every remote fetch attaches its remote
// statement to the session (DoAttach); every company cloner keeps the session for the clones it
// makes later and attaches the clones it already holds (a tree closed and attached again reuses
// them); every text-content expression keeps the session. An exception from a fetch passes on
// unchanged, leaving the walk where it was: the caller undoes it with the detach pass.
class SQLAttachVisitor : public SQLVisitor {
  public:
    explicit SQLAttachVisitor(int sessionId) : sessionId_(sessionId) {}

    void VisitRowSource(SQLRowSource *rowSource) override;
    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    void VisitCloner(SQLRSCloner *cloner) override;
    void VisitTextContent(SQLRSSCTextContent *textContent) override;

    int GetSessionId() const { return sessionId_; }

  private:
    int32_t sessionId_;
};
