// The process-wide reader of multi-language texts: text-content expressions ask it for the text
// of a text number in one language. It keeps one prepared execution tree over the texts table
// zttxt010 (text number "ctxt", language "clan", sequence number "seqe", text line "text"),
// reuses it while reads stay with one company, and keeps it attached to one session at a time.
//
// The tree selects the lines of one text number and language, ordered by sequence number; a
// text is the concatenation of its lines, each keeping its padding blanks, with the blanks at the
// end of the whole text removed.
#pragma once

#include "db/lib/sql/RowSource/SQLExecTree.h"

class SQLParameter;
class SQLValueStore;

// Positions of the texts table's columns in its schema.
struct SQLTextReaderColumns {
    int textNumber;  // "ctxt"
    int language;    // "clan"
    int sequence;    // "seqe"
    int text;        // "text"
};

// Makes the reader's trees and takes them off their session. The reader owns one factory for the
// process; tests put in their own.
class SQLTextReaderTreeFactory {
  public:
    virtual ~SQLTextReaderTreeFactory() {}

    // A new, unprepared tree, owned by the caller, that reads zttxt010 of `company`: the rows
    // whose text number equals `textNumber` and whose language equals `language` (neither
    // parameter is owned by the tree), delivering (seqe, text) sorted ascending on seqe. On
    // failure it throws and leaves nothing allocated.
    virtual SQLExecTree *Build(int company, const SQLTextReaderColumns &columns,
                               SQLParameter *textNumber, SQLParameter *language) = 0;
    // Takes `tree` off the session it was attached to; it can be attached again afterwards.
    virtual void Detach(SQLExecTree *tree) = 0;
};

class SQLTextReader {
  public:
    SQLTextReader(const SQLTextReader &) = delete;
    SQLTextReader &operator=(const SQLTextReader &) = delete;

    // The reader, created on the first call.
    static SQLTextReader &Instance();
    // The reader when it was created, else null (callers that only close it do not create it).
    static SQLTextReader *IfOpen();
    // Destroys the reader, its tree and its parameters; the next Instance makes a new one. The
    // library's unload teardown calls it.
    static void Destroy();
    // Makes `factory` (owned by the caller, null for the row-source factory) the maker of the
    // trees built from now on. A tree already built stays: call Destroy first to drop it.
    static void SetTreeFactory(SQLTextReaderTreeFactory *factory);
    // The factory of trees of row sources (network fetch, filter, projection, sort) that the
    // reader uses unless another is set.
    static SQLTextReaderTreeFactory &RowSourceTreeFactory();

    // Stores into `result` the text `textNumber` in `language` of `company`, read through
    // `sessionId`, or a NULL string when the text has no line. The tree is built on the first
    // read and rebuilt when the company changes, and attached to `sessionId` when it is not
    // attached to it yet. Errors of the tree (driver errors, time-outs) and of building it pass
    // on as exceptions; the tree's cursor is ended (Break) whether the read succeeds or fails.
    void ReadText(int company, int textNumber, char language, int sessionId, SQLValueStore *result);
    // When the tree is attached to a session, takes it off the session and remembers none.
    void Detach();

    // The company the tree was built for, -1 before the first build.
    int Company() const { return company_; }
    // The session the tree is attached to, 0 when none.
    int AttachedSession() const { return attachedSession_; }
    // 1 while a built tree is kept.
    int HasTree() const { return tree_ != nullptr; }

  private:
    SQLTextReader();
    ~SQLTextReader();

    // Builds and prepares the tree for `company`; on failure nothing of it is kept and the tree
    // is null.
    void Build(int company);
    // Drops the tree and forgets the session it was attached to.
    void DropTree();
    // Reads the rows of the executed tree into `result`.
    void Collect(SQLValueStore *result);

    SQLExecTree *tree_;
    // The factory that built the tree, which also detaches it.
    SQLTextReaderTreeFactory *treeFactory_;
    int company_;
    int attachedSession_;
    SQLParameter *textNumber_;
    SQLParameter *language_;
    SQLValueStore *textColumn_;
};
