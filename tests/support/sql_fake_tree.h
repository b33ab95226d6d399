// A stand-in for the SQL parser, the query analysis and the execution trees, so that the statement
// layer and the exported SQL functions can run statements before the real query execution exists.
//
// A test defines what each statement text means (sqlfake::Define): a query with its result columns
// and its rows held in memory, or an UPDATE / DELETE with the number of rows it changes, plus the
// markers, pseudo-parameters, row limit and RETRY clause the parser would find. With the fake
// prepare steps installed (sqlfake::Installed, or SQLSetPrepareSteps(&sqlfake::kPrepareSteps)),
// Prepare "parses" a defined text into a logical root whose CreateRS builds a FakeTree over those
// rows; the column names are the select targets of a query. Every fake tree records each call the
// statement makes on it in sqlfake::Log().
//
// Usable from tests and benchmarks (no test framework inside). Single-threaded, process-wide
// state: call sqlfake::Reset between tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace sqlfake {

// One value of a fake row. type is a value type code (ZSQL_INTEGER, ZSQL_STRING, ZSQL_REAL,
// ZSQL_DATE, ZSQL_TIMESTAMP); null marks a NULL of that type.
struct Value {
    Value(int32_t v) : type(ZSQL_INTEGER), number(v) {}  // NOLINT: rows read as lists of ints
    static Value Str(const std::string &text);
    static Value Real(double value);
    static Value Date(int32_t dayNumber);
    static Value Timestamp(int64_t seconds);
    static Value Null(int type);
    // A multi-language value: an ARRAY with one ML STRING per data language (element i in the
    // language "l<i>"); element `nullElement` is NULL instead.
    static Value ML(const std::vector<std::string> &texts, int nullElement = -1);

    int type;
    int64_t number = 0;
    double real = 0;
    std::string text;
    bool null = false;
    std::vector<std::string> texts;  // ML: one text per data language
    int nullElement = -1;            // ML: the NULL element

    // Puts the value into a store.
    void Store(SQLValueStore &store) const;
};

struct Column {
    std::string name;
    int type = ZSQL_INTEGER;
    int length = 0;  // declared length (strings)
};

// A parameter marker of the text.
struct Marker {
    std::string name;         // empty for "?"
    int type = ZSQL_INTEGER;  // the type the analysis derives for it
    bool compnr = false;      // the marker gives a table's company number
};

// What one statement text means.
struct Statement {
    int kind = SQL_KIND_QUERY;              // SQL_KIND_QUERY, SQL_KIND_UPDATE, SQL_KIND_DELETE
    std::vector<Column> columns = {{"n"}};  // result columns of a query
    std::vector<std::vector<Value>> rows;   // rows of a query, in the order they are fetched
    int changedRows = 0;                    // what Exec of an UPDATE or DELETE reports
    bool usesCompnr = false;                // the company-number pseudo-parameter is used
    bool usesToday = false, usesTime = false, usesSessionStart = false;
    std::vector<Marker> markers;  // in order of appearance
    bool hasMaxRows = false;      // AS SET WITH maxRows ROWS
    int maxRows = 0;
    bool multiLanguage = false;           // the parse marks the statement multi-language
    bool treeDependsOnLanguage = false;   // every build marks its tree language-dependent
    std::vector<std::string> starTables;  // tables named by "*" or "table.*"
    // ORDER BY this column (ascending rows) RETRY. The retry variant restarts after the row of the
    // saved value only for an INTEGER column.
    int retryColumn = -1;
    // The call that throws QP999 213 "<call> failed": "CreateRS", "Optimize", "Prepare", "Attach",
    // "Exec", "Fetch", "SkipRows", "Break" or "Close"; empty for none.
    std::string failAt;
    // The failing call throws std::runtime_error("<call> failed") instead, an exception from
    // outside the engine.
    bool failForeign = false;
    bool failParse = false;  // Prepare reports a syntax error (37000, line 1)
};

// Makes `text` mean `statement` (replacing an earlier definition).
void Define(const std::string &text, const Statement &statement);

// The calls made on fake trees and what was parsed and built.
struct CallLog {
    // When set, every call is appended to `calls` as "t<tree>.<Call>[(<argument>)]" followed by
    // ';' (a benchmark switches it off: the counts below are always kept).
    bool record = true;
    std::string calls;
    int parses = 0;             // texts parsed by the fake parser
    int builds = 0;             // fake trees built
    int alive = 0;              // fake trees not yet deleted
    int fetches = 0;            // Fetch calls on fake trees
    int execs = 0;              // Exec calls on fake trees
    int lastCompnr = -1;        // the company-number pseudo-parameter at the last Exec (-1: none)
    int lastLanguage = -1;      // the data-language pseudo-parameter at the last Exec
    int64_t lastDeadline = -1;  // the deadline given by the last SetTimeOut (-1: never called)
    // The pseudo-parameters the statement uses, as the last Exec found them: "today=<day>",
    // "time=<seconds>" and "start=<seconds>", in this order, separated by blanks.
    std::string lastPseudo;
    // The retry parameter at the last Exec of a retry variant: "NULL", or its type code, ':' and
    // its text (strings) or number (integers).
    std::string lastRetryValue;

    // How many entries of `calls` end in ".<call>" or ".<call>(".
    int Count(const std::string &call) const;
};
CallLog &Log();

// Forgets every definition and clears the log (trees still alive keep counting in `alive`).
void Reset();

// The fake parse, name resolution and check steps.
extern const SQLPrepareSteps kPrepareSteps;

// Installs the fake steps for its lifetime and restores the engine's own afterwards.
class Installed {
  public:
    Installed();
    ~Installed();
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;

  private:
    const SQLPrepareSteps *previous_;
};

// The execution tree over a statement's rows.
class FakeTree : public SQLRowSource {
  public:
    // `retryParameter` set: the retry variant, which starts after the row whose retry column
    // holds the parameter's value. `compnr` and `language` are read at every Exec for the log.
    FakeTree(const Statement &statement, const SQLParameter *compnr, const SQLParameter *language,
             const SQLParameter *retryParameter);
    ~FakeTree() override;
    const char *ClassName() const override { return "FakeTree"; }

    int Number() const { return number_; }
    bool IsRetryVariant() const { return retryParameter_ != nullptr; }
    // The today, time and session-start pseudo-parameters to log at every Exec (null: unused).
    void ReadPseudoParameters(const SQLParameter *today, const SQLParameter *time,
                              const SQLParameter *sessionStart);

    SQLRowSource *Optimize() override;
    void Attach(int sessionId) override;
    int SetMaxRows(int rows) override;
    void SetTimeOut(int64_t deadline) override;
    void SetBufferSize(int size) override;
    int Exec() override;
    int Fetch() override;
    int SkipRows(int count) override;
    int Break() override;
    void Close() override;

    void DoPrepare(SQLRSPrepareContext *context) override;
    int DoGetNumCols() override;
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    SQLValueStore *DoGetValueStoreAddr(int column) override;
    int DoSetMaxRows(int rows) override { return 0; }
    void DoExec() override {}
    int DoFetch() override;
    int DoSkipRows(int count) override;
    int DoBreak() override { return 0; }
    void DoPrint() override;
    void DoAccept(SQLVisitor *visitor) override;

  private:
    void Record(const char *call, const std::string &argument = std::string());
    void MaybeFail(const char *call) const;

    Statement statement_;
    const SQLParameter *compnr_;
    const SQLParameter *language_;
    const SQLParameter *retryParameter_;
    const SQLParameter *pseudo_[3] = {nullptr, nullptr, nullptr};
    int number_;
    size_t next_ = 0;
    std::unique_ptr<SQLValueStore[]> stores_;
    std::vector<SQLColumnDescriptor> descriptors_;
};

// The logical root the fake parser makes: CreateRS builds a FakeTree (the retry variant while the
// parse info's retry switch is on; marks the parse info multi-language when the statement's tree
// depends on the data language).
class FakeNode : public SQLVTNode {
  public:
    FakeNode(const Statement &statement, SQLParseInfo *parseInfo);
    SQLVTNode *BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) override;
    SQLRowSource *DoCreateRS() override;
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override;
    int GetNumCols() override;
    int IsForUpdate() override { return 0; }
    void Print() override;
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, List<const char *> *,
                                   SQLWhereUsedFunc) override {
        return this;
    }
    void DeriveTypes() override {}
    void CheckArrays() override {}
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *) override {}

  private:
    Statement statement_;
    SQLParseInfo *parseInfo_;
    std::vector<SQLColumnDescriptor> descriptors_;
};

}  // namespace sqlfake
