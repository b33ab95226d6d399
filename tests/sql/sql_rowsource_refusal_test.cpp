// Operations a row-source class does not support: every refusal stops the process with the
// engine's internal error naming the class and the operation, the placeholders of other back
// ends stop likewise, the base refuses the remote-join steps and answers "not combinable" to a
// union, and the network statements refuse the row operations. Each stop runs in a child process.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/ExecTree/SQLETNetStatement.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepare.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLRSUnion.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "sql_tree_support.h"
#include "sql_value_support.h"

using namespace sqltree;

namespace {

using Build = std::function<SQLRowSource *()>;
using Call = std::function<void(SQLRowSource *)>;

// Each call allocates a new source, so SQLRSUnion and SQLRSJoin, which take two inputs, get two
// distinct objects and never the same one twice.
SQLRowSource *Rows() {
    return new TestRowSource({1});
}

// Every row-source class that refuses something, built over small inputs.
const std::map<std::string, Build> &Builders() {
    // The map holds factories, not trees: nothing is built until an entry is called, and each call
    // gives a fresh tree that no earlier operation has touched. A key must equal the class name
    // the engine prints, because the tests paste it into the text they expect.
    static const std::map<std::string, Build> builders = {
        {"SQLRSSort",
         [] {
             SQLSortSpecList *keys = new SQLSortSpecList();
             keys->Append(SQLSortSpec{0, -1, 0});
             return new SQLRSSort(Rows(), keys, 1);
         }},
        {"SQLRSFilter", [] { return new SQLRSFilter(Rows(), nullptr); }},
        {"SQLRSProject",
         [] { return new SQLRSProject(Rows(), new SQLRSSCValueExprRefPtrList(), 0); }},
        {"SQLRSGroup",
         [] {
             return new SQLRSGroup(Rows(), new List<SQLRSGroupCol>(), new List<SQLRSGroupSpec>());
         }},
        {"SQLRSUnion", [] { return new SQLRSUnion(Rows(), Rows(), 1); }},
        {"SQLRSJoin", [] { return new SQLRSJoin(0, Rows(), Rows(), nullptr); }},
        {"SQLRSConstLeftOuterJoin", [] { return new SQLRSConstLeftOuterJoin(Rows(), nullptr); }},
        {"SQLRSPrepare", [] { return new SQLRSPrepare(Rows()); }},
        {"SQLRSHints", [] { return new SQLRSHints(SQLHints(), Rows()); }},
        {"SQLRSCloner", [] { return new SQLRSCloner(nullptr, Rows(), nullptr); }},
        {"SQLRSClearUnref",
         [] { return new SQLRSClearUnref(Rows(), new SQLRSClearUnref::OperationList(), '*'); }},
        {"SQLRSNetFetch", [] { return new SQLRSNetFetch("tccom001", 0, nullptr); }},
    };
    return builders;
}

// The operations by name, called with arguments that a refusal never looks at.
const std::map<std::string, Call> &Calls() {
    // Every entry calls through the base pointer, so virtual dispatch picks the refusal of
    // whichever class was built, and one entry serves all rows of kRefusals. A key is also the
    // operation's name in the expected text. An operation that does not refuse would run on with
    // these null and zero arguments, so it must not be listed for that class.
    static const std::map<std::string, Call> calls = {
        {"GetColumnRefs", [](SQLRowSource *rs) { rs->GetColumnRefs(0, 0, nullptr); }},
        {"RejectsAllOnNullifiedCols",
         [](SQLRowSource *rs) { rs->RejectsAllOnNullifiedCols(0, nullptr); }},
        {"CRefs2ParameterRefs",
         [](SQLRowSource *rs) { rs->CRefs2ParameterRefs(0, nullptr, nullptr); }},
        {"OptimizeNode", [](SQLRowSource *rs) { rs->OptimizeNode(); }},
        {"PushHints", [](SQLRowSource *rs) { rs->PushHints(nullptr); }},
        {"PushFilter", [](SQLRowSource *rs) { rs->PushFilter(nullptr, nullptr); }},
        {"PullFilter", [](SQLRowSource *rs) { rs->PullFilter(nullptr); }},
        {"PullNullify", [](SQLRowSource *rs) { rs->PullNullify(nullptr, nullptr); }},
        {"PushSort", [](SQLRowSource *rs) { rs->PushSort(nullptr, nullptr); }},
        {"PushGroup", [](SQLRowSource *rs) { rs->PushGroup(nullptr, nullptr, nullptr); }},
        {"PushProject", [](SQLRowSource *rs) { rs->PushProject(nullptr, nullptr); }},
        {"RowSetIsPrepared", [](SQLRowSource *rs) { rs->RowSetIsPrepared(); }},
        {"CombineJoin",
         [](SQLRowSource *rs) { rs->CombineJoin(nullptr, nullptr, nullptr, nullptr); }},
        {"createTokenString", [](SQLRowSource *rs) { rs->createTokenString(nullptr, 0, nullptr); }},
        {"createNatSubquery", [](SQLRowSource *rs) { rs->createNatSubquery(); }},
        {"createQPsubquery", [](SQLRowSource *rs) { rs->createQPsubquery(); }},
        {"DoSetMaxRows", [](SQLRowSource *rs) { rs->DoSetMaxRows(1); }},
    };
    return calls;
}

struct Refusals {
    // Used twice: as the key into Builders() and as the part of the message before the colons. A
    // name missing from the map makes at() throw std::out_of_range.
    const char *className;
    // Each name must also be a key of Calls(), which is looked up with at() too.
    std::vector<const char *> operations;  // each stops with "Unexpected message <class>::<op>"
};

// A row lists what that class itself refuses with this wording, so rows differ in length:
// SQLRSFilter has one entry, SQLRSClearUnref thirteen. createNatSubquery stands under SQLRSCloner
// alone, since the other classes stop with a different text that has its own test. A class that
// gains support for an operation must lose the entry here.
const Refusals kRefusals[] = {
    {"SQLRSSort",
     {"PushFilter", "PullFilter", "PullNullify", "PushSort", "PushGroup", "PushProject",
      "CombineJoin", "createQPsubquery"}},
    {"SQLRSFilter", {"createQPsubquery"}},
    {"SQLRSProject", {"PullFilter", "PullNullify", "createQPsubquery"}},
    {"SQLRSGroup", {"PullFilter", "PullNullify", "createQPsubquery"}},
    {"SQLRSUnion", {"PullFilter", "PullNullify", "createQPsubquery"}},
    {"SQLRSJoin", {"PullFilter", "PullNullify", "createQPsubquery"}},
    {"SQLRSConstLeftOuterJoin", {"PullFilter", "PullNullify", "createQPsubquery"}},
    {"SQLRSPrepare",
     {"PushFilter", "PullFilter", "PullNullify", "PushSort", "PushGroup", "PushProject",
      "RowSetIsPrepared", "CombineJoin", "createQPsubquery"}},
    {"SQLRSHints",
     {"OptimizeNode", "PushHints", "PushFilter", "PullFilter", "PullNullify", "PushSort",
      "PushGroup", "PushProject", "createQPsubquery"}},
    {"SQLRSCloner",
     {"RejectsAllOnNullifiedCols", "PullFilter", "PullNullify", "PushSort", "PushGroup",
      "RowSetIsPrepared", "CombineJoin", "createTokenString", "createNatSubquery",
      "createQPsubquery", "DoSetMaxRows"}},
    {"SQLRSClearUnref",
     {"GetColumnRefs", "RejectsAllOnNullifiedCols", "CRefs2ParameterRefs", "PushFilter",
      "PullFilter", "PullNullify", "PushSort", "PushGroup", "PushProject", "RowSetIsPrepared",
      "CombineJoin", "createTokenString", "createQPsubquery"}},
    {"SQLRSNetFetch", {"createQPsubquery"}},
};

class SqlRowSourceRefusals : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the first test of the suite, so the tests share one driver
    // setup and none of them should change it.
    static void SetUpTestSuite() { TwoDriverSetup(); }
};

// Walks every class and operation pair of kRefusals. For SQLRSSort and PushFilter, for example,
// the expected text is "Unexpected message SQLRSSort::PushFilter".
TEST_F(SqlRowSourceRefusals, UnsupportedOperationsStopNamingClassAndOperation) {
    for (const Refusals &r : kRefusals) {
        const Build &build = Builders().at(r.className);
        for (const char *operation : r.operations) {
            const Call &call = Calls().at(operation);
            // The tree is built inside the lambda, next to the call that stops, so each pair
            // starts from a new object. There is no delete because a refusal does not return.
            sqlvalue::ExpectInternalError(
                [&] { call(build()); },
                std::string("Unexpected message ") + r.className + "::" + operation);
        }
    }
}

// The other back end's subquery builder is a missing method everywhere but in the cloner (whose
// refusal above says "Unexpected message").
TEST_F(SqlRowSourceRefusals, NativeSubqueryPlaceholderIsAMissingMethod) {
    // These are the keys of Builders() without SQLRSCloner. The list is written out by hand, so a
    // class added to the map is not covered here until it is named as well.
    for (const char *className :
         {"SQLRSSort", "SQLRSFilter", "SQLRSProject", "SQLRSGroup", "SQLRSUnion", "SQLRSJoin",
          "SQLRSConstLeftOuterJoin", "SQLRSPrepare", "SQLRSHints", "SQLRSClearUnref",
          "SQLRSNetFetch"}) {
        const Build &build = Builders().at(className);
        // The whole wording differs from the table's: for SQLRSSort it is "Method
        // SQLRSSort::createNatSubquery not implemented".
        sqlvalue::ExpectInternalError(
            [&] { build()->createNatSubquery(); },
            std::string("Method ") + className + "::createNatSubquery not implemented");
    }
}

// The double dispatch of remote joins is refused by the base with its own texts; a union of
// inputs that are not remote fetches is not combinable and stays in the library.
TEST_F(SqlRowSourceRefusals, BaseRefusesRemoteJoinStepsAndAnswersNoUnion) {
    // The sort stands in for any class that inherits these steps from the base.
    const Build &sort = Builders().at("SQLRSSort");
    // The base's text names the operation and its argument type but no class, so it cannot be
    // assembled from a class name as in the table above.
    sqlvalue::ExpectInternalError(
        [&] { sort()->CreateLeftOuterJoin(1, nullptr, nullptr, nullptr); },
        "Unexpected message CreateLeftOuterJoin(SQLRSFetch*)");
    sqlvalue::ExpectInternalError([&] { sort()->CreateJoin(0, nullptr, nullptr, nullptr); },
                                  "Unexpected message CreateJoin(SQLRowSource*)");
    sqlvalue::ExpectInternalError(
        [&] { Builders().at("SQLRSCloner")()->CreateConstLeftOuterJoin(nullptr); },
        "Unexpected message CreateConstLeftOuterJoin()");

    // One fetch on the stack serves as the right side for every class in the loop. That works
    // because a null answer leaves the argument with the caller.
    SQLRSNetFetch fetch("tccom001", 0, nullptr);
    for (const auto &entry : Builders()) {
        // The rule covers left sides that are not remote fetches, so the one builder that yields a
        // fetch is skipped.
        if (entry.first == "SQLRSNetFetch") continue;
        SQLRowSource *rs = entry.second();
        TestRowSource other;
        // The casts fix the static type of the argument, so the plain row source and the fetch
        // each reach the CreateUnion meant for that type. After two null answers the test still
        // owns rs and deletes it, while the other source ends with its scope.
        EXPECT_EQ(rs->CreateUnion(static_cast<SQLRowSource *>(&other), 1), nullptr) << entry.first;
        EXPECT_EQ(rs->CreateUnion(static_cast<SQLRSFetch *>(&fetch), 0), nullptr) << entry.first;
        delete rs;
    }
}

// Cloning refusals are ordinary errors: the statement reports them and the process goes on.
TEST_F(SqlRowSourceRefusals, UncloneableClassesThrowAndTheProcessGoesOn) {
    // The wrapper is an SQLRSPrepare, so the error starts in its input and has to travel up
    // through the wrapper's own Clone. The text must therefore name the inner class, as in
    // "Unexpected message SQLRSSort::DoClone".
    for (const char *className : {"SQLRSSort", "SQLRSClearUnref"}) {
        SQLRowSource *tree = new SQLRSPrepare(Builders().at(className)());
        try {
            // Reached past the call only if cloning succeeds; the copy is then freed and the next
            // line records the failure.
            delete tree->Clone(nullptr);
            ADD_FAILURE() << className;
        } catch (const SQLException &e) {
            EXPECT_STREQ(e.SqlState(), "QP000");
            EXPECT_EQ(e.NativeError(), 215);
            EXPECT_EQ(std::string(e.MessageText().Text()),
                      std::string("Unexpected message ") + className + "::DoClone");
        }
        // A failed clone leaves the original with the test, which deletes it whether or not the
        // exception came.
        delete tree;
    }
}

// Network DELETE and UPDATE have no rows: the row operations stop.
TEST_F(SqlRowSourceRefusals, NetworkStatementsRefuseRowOperations) {
    using StatementCall = std::function<void(SQLETNetStatement *)>;
    // A separate table is needed because these calls take an SQLETNetStatement, not an
    // SQLRowSource. The name in each pair completes the expected text after "SQLETNetDelete::".
    const std::pair<const char *, StatementCall> calls[] = {
        {"GetNumCols", [](SQLETNetStatement *s) { s->GetNumCols(); }},
        {"GetColumnDescriptor", [](SQLETNetStatement *s) { s->GetColumnDescriptor(0); }},
        {"GetValueStoreAddr", [](SQLETNetStatement *s) { s->GetValueStoreAddr(0); }},
        {"SetMaxRows", [](SQLETNetStatement *s) { s->SetMaxRows(1); }},
        {"SetBufferSize", [](SQLETNetStatement *s) { s->SetBufferSize(1); }},
        {"SetHints", [](SQLETNetStatement *s) { s->SetHints(); }},
        {"Fetch", [](SQLETNetStatement *s) { s->Fetch(); }},
        {"SkipRows", [](SQLETNetStatement *s) { s->SkipRows(1); }},
        {"Break", [](SQLETNetStatement *s) { s->Break(); }},
    };
    for (const auto &call : calls) {
        sqlvalue::ExpectInternalError(
            [&] { call.second(new SQLETNetDelete("tccom001", 0, nullptr)); },
            std::string("Unexpected message SQLETNetDelete::") + call.first);
    }
    // The update is checked with Fetch alone, which shows that the message carries the concrete
    // statement's class and not a shared name.
    sqlvalue::ExpectInternalError(
        [] {
            (new SQLETNetUpdate("tccom001", 0, new intList(), new pSQLRSSCValueExprList(), nullptr))
                ->Fetch();
        },
        "Unexpected message SQLETNetUpdate::Fetch");
}

}  // namespace
