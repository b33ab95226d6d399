// The company cloner on hand-built trees: its template is a stand-in for a company placeholder
// that clones into an in-memory table holding the rows of the company its parameter names. The
// cloner keys its clones by the company-number parameters and the closing (data-language)
// parameter, caches them, carries what was pushed into it before the first Exec into every
// clone, hands out one set of stores, and reaches every clone in the attach and detach passes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSCompnrJoin.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

using Strings = std::vector<std::string>;
typedef std::map<int, std::vector<Row>> CompanyRows;

// The template: cloned with its parameter in the context it becomes a Table of the rows of the
// company the parameter holds (recorded in `made`); otherwise another template.
class CompanyTemplate : public SQLRowSource {
  public:
    CompanyTemplate(SQLParameter *parameter, const CompanyRows *rows, std::vector<Table *> *made,
                    Seen *seen)
        : parameter_(parameter), rows_(rows), made_(made), seen_(seen) {
        columns_ = {IntColumn("n"), TextColumn("s", 2)};
    }
    const char *ClassName() const override { return "CompanyTemplate"; }
    SQLRowSource *DoClone(SQLCloneContext *context) override {
        bool fixed = false;
        if (context != nullptr)
            for (int more = context->First(); more; more = context->Next())
                fixed = fixed || *context->Current() == parameter_;
        if (!fixed) return new CompanyTemplate(parameter_, rows_, made_, seen_);
        Accepts accepts;
        accepts.comparisons = true;
        auto found = rows_->find(parameter_->GetInteger());
        auto *table = new Table(
            columns_, found != rows_->end() ? found->second : std::vector<Row>{}, accepts, seen_);
        made_->push_back(table);
        return table;
    }
    SQLRowSource *Simplify(SQLRSSimplifyInfo *) override { return this; }
    void GetColumnRefs(int, int, pSQLRSSCColumnRefList *) override {}
    int DoGetNumCols() override { return static_cast<int>(columns_.size()); }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int c) override { return &columns_[c]; }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override { visitor->PushRowSource(this); }

  private:
    SQLParameter *parameter_;
    const CompanyRows *rows_;
    std::vector<Table *> *made_;
    Seen *seen_;
    std::vector<SQLColumnDescriptor> columns_;
};

class SqlRsCloner : public zdbtest::KhuTest {
  protected:
    SqlRsCloner() : company_(ZSQL_INTEGER), language_(ZSQL_INTEGER) {
        rows_[100] = {{1, Value::Str("a")}, {2, Value::Str("b")}};
        rows_[200] = {{3, Value::Str("c")}};
        rows_[300] = {{4, Value::Str("d")}, {5, Value::Str("e")}, {6, Value::Str("f")}};
        language_.SetInteger(0);
    }
    // A cloner over the template, keyed by the company parameter and the language.
    std::unique_ptr<SQLRSCloner> Cloner() {
        List<SQLParameter *> parameters;
        parameters.Append(&company_);
        return std::make_unique<SQLRSCloner>(
            &parameters, new CompanyTemplate(&company_, &rows_, &made_, &seen_), &language_);
    }
    // Sets the company (-1: NULL), executes and fetches every row "n,s".
    Strings RunFor(SQLRSCloner &cloner, int company) {
        if (company < 0)
            company_.SetNull();
        else
            company_.SetInteger(company);
        cloner.Exec();
        Strings rows;
        while (cloner.Fetch())
            rows.push_back(Show(*cloner.GetValueStoreAddr(0)) + "," +
                           Show(*cloner.GetValueStoreAddr(1)));
        cloner.Break();
        return rows;
    }

    SQLParameter company_, language_;
    CompanyRows rows_;
    std::vector<Table *> made_;
    Seen seen_;
};

// Companies 100, 200, 100: two clones, the third execution runs the first clone again; a new
// data language is a new key.
TEST_F(SqlRsCloner, EachKeyIsClonedOnceAndReused) {
    auto cloner = Cloner();
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(1);
    EXPECT_EQ(RunFor(*cloner, 100), (Strings{"1,'a'", "2,'b'"}));
    SQLRowSource *first = cloner->GetCurrentClone();
    EXPECT_EQ(RunFor(*cloner, 200), (Strings{"3,'c'"}));
    EXPECT_EQ(RunFor(*cloner, 100), (Strings{"1,'a'", "2,'b'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 2);
    EXPECT_EQ(made_.size(), 2u);
    EXPECT_EQ(cloner->GetCurrentClone(), first);
    // The same key twice in a row runs the current clone without a new one.
    EXPECT_EQ(RunFor(*cloner, 100), (Strings{"1,'a'", "2,'b'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 2);
    language_.SetInteger(1);
    EXPECT_EQ(RunFor(*cloner, 100), (Strings{"1,'a'", "2,'b'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 3);
    EXPECT_NE(cloner->GetCurrentClone(), first);
}

// A NULL company number gives no rows and makes no clone; the company after it runs as usual.
TEST_F(SqlRsCloner, NullCompanyGivesNoRowsAndNoClone) {
    auto cloner = Cloner();
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(1);
    EXPECT_EQ(RunFor(*cloner, -1), Strings{});
    EXPECT_EQ(cloner->GetClonesMade(), 0);
    EXPECT_EQ(cloner->GetCurrentClone(), nullptr);
    EXPECT_EQ(RunFor(*cloner, 200), (Strings{"3,'c'"}));
    EXPECT_EQ(RunFor(*cloner, -1), Strings{});
    EXPECT_EQ(RunFor(*cloner, 200), (Strings{"3,'c'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 1);
}

// A company number that names no company (below 0, above 999) is refused before anything is
// cloned; the cloner goes on with the next valid one.
TEST_F(SqlRsCloner, ACompanyOutsideTheRangeIsRefused) {
    auto cloner = Cloner();
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(1);
    for (int company : {-2, 1000}) {
        company_.SetInteger(company);
        try {
            cloner->Exec();
            ADD_FAILURE() << company;
        } catch (const SQLException &e) {
            EXPECT_STREQ(e.SqlState(), "HYS00");
            EXPECT_EQ(std::string(e.MessageText().Text()),
                      "Invalid company number " + std::to_string(company));
        }
    }
    EXPECT_EQ(cloner->GetClonesMade(), 0);
    EXPECT_EQ(RunFor(*cloner, 999), Strings{});
    EXPECT_EQ(RunFor(*cloner, 0), Strings{});
    EXPECT_EQ(cloner->GetClonesMade(), 2);
}

// A filter pushed into the cloner before the first Exec is applied by every clone (each clone's
// optimisation hands it on to its table); a projection pushed the same way narrows every clone.
TEST_F(SqlRsCloner, WhatIsPushedBeforeExecReachesEveryClone) {
    auto cloner = Cloner();
    SQLRSSCSearchCond *remainder = nullptr;
    SQLRowSource *same = cloner->PushFilter(
        Cmp(new SQLRSSCColumnRef(IntColumn("n"), 0, 0), SQL_COMP_NE, Int(2)), &remainder);
    EXPECT_EQ(same, cloner.get());
    EXPECT_EQ(remainder, nullptr);
    std::unique_ptr<SQLRSSCValueExprRefPtrList> items(
        Items({new SQLRSSCColumnRef(TextColumn("s", 2), 0, 1)}));
    int exact = 1;
    EXPECT_EQ(cloner->PushProject(items.get(), &exact), cloner.get());
    ASSERT_EQ(cloner->GetNumCols(), 1);
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(1);
    auto run = [&](int company) {
        company_.SetInteger(company);
        cloner->Exec();
        Strings rows;
        while (cloner->Fetch()) rows.push_back(Show(*cloner->GetValueStoreAddr(0)));
        cloner->Break();
        return rows;
    };
    EXPECT_EQ(run(100), (Strings{"'a'"}));
    EXPECT_EQ(run(300), (Strings{"'d'", "'e'", "'f'"}));
    EXPECT_EQ(run(200), (Strings{"'c'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 3);
    // Each clone's table took the comparison.
    EXPECT_EQ(seen_.conditionsTaken, 3);
}

// Consumers bind to the cloner's stores once: the addresses stay whichever clone runs, and they
// are not the clone's own stores.
TEST_F(SqlRsCloner, StoresKeepTheirAddressesAcrossClones) {
    auto cloner = Cloner();
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(1);
    SQLValueStore *n = cloner->GetValueStoreAddr(0);
    SQLValueStore *s = cloner->GetValueStoreAddr(1);
    RunFor(*cloner, 100);
    EXPECT_EQ(cloner->GetValueStoreAddr(0), n);
    EXPECT_NE(cloner->GetCurrentClone()->GetValueStoreAddr(0), n);
    company_.SetInteger(200);
    cloner->Exec();
    ASSERT_TRUE(cloner->Fetch());
    EXPECT_EQ(cloner->GetValueStoreAddr(0), n);
    EXPECT_EQ(cloner->GetValueStoreAddr(1), s);
    EXPECT_EQ(Show(*n), "3");
    EXPECT_EQ(Show(*s), "'c'");
    cloner->Break();
}

// Attach reaches every clone the cloner holds and clones made later are attached when made;
// Close detaches every one of them.
TEST_F(SqlRsCloner, AttachAndCloseReachEveryClone) {
    auto cloner = Cloner();
    SQLRSPrepareContext context;
    cloner->Prepare(&context);
    cloner->Attach(7);
    EXPECT_EQ(cloner->GetAttachValue(), 7);
    RunFor(*cloner, 100);
    RunFor(*cloner, 200);
    RunFor(*cloner, 300);
    ASSERT_EQ(made_.size(), 3u);
    cloner->Close();
    EXPECT_EQ(cloner->GetAttachValue(), 0);
    for (Table *t : made_) EXPECT_EQ(t->GetState(), SQL_RS_PREPARED);
    cloner->Attach(8);
    for (Table *t : made_) EXPECT_EQ(t->GetState(), SQL_RS_ATTACHED);
    EXPECT_EQ(RunFor(*cloner, 200), (Strings{"3,'c'"}));
    EXPECT_EQ(cloner->GetClonesMade(), 3);
}

// A clone of the cloner is a cloner over a clone of its template with the same parameters; it
// starts with no clones of its own.
TEST_F(SqlRsCloner, CloneOfTheClonerStartsEmpty) {
    auto cloner = Cloner();
    std::unique_ptr<SQLRowSource> copy(cloner->Clone(nullptr));
    auto *other = dynamic_cast<SQLRSCloner *>(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetCompnrParameters().Count(), 1);
    EXPECT_EQ(other->GetClosingParameter(), &language_);
    EXPECT_STREQ(other->GetTemplate()->ClassName(), "CompanyTemplate");
    SQLRSPrepareContext context;
    other->Prepare(&context);
    other->Attach(1);
    EXPECT_EQ(RunFor(*other, 300), (Strings{"4,'d'", "5,'e'", "6,'f'"}));
    EXPECT_EQ(other->GetClonesMade(), 1);
    EXPECT_EQ(cloner->GetClonesMade(), 0);
}

// The company-number join over the cloner: per left row the row's company column goes into the
// parameter before the right side runs again. Companies 100, 200, 100 and NULL: two clones; the
// LEFT join gives the NULL company's row once, null-extended. A condition over another left column
// becomes a binding parameter of the join's own, deleted with it (the company parameter is the
// caller's and stays).
TEST_F(SqlRsCloner, CompanyNumberJoinBindsEachLeftRowsCompany) {
    for (bool optimise : {false, true}) {
        SCOPED_TRACE(optimise);
        made_.clear();
        Seen leftSeen;
        auto *left = new Table({IntColumn("k"), IntColumn("co")},
                               {{1, 100}, {2, 200}, {3, 100}, {4, Value::Null(ZSQL_INTEGER)}},
                               Accepts(), &leftSeen);
        auto *right = new CompanyTemplate(&company_, &rows_, &made_, &seen_);
        // ON right.n >= left.k (columns: k 0, co 1, n 2, s 3).
        SQLRSSCSearchCond *on = Cmp(new SQLRSSCColumnRef(IntColumn("n"), 0, 2), SQL_COMP_GE,
                                    new SQLRSSCColumnRef(IntColumn("k"), 0, 0));
        List<SQLParameter *> parameters;
        parameters.Append(&company_);
        List<int> columns;
        columns.Append(1);
        SQLRowSource *tree =
            new SQLRSCompnrJoin(1, left, right, on, &parameters, &language_, &columns);
        const Strings rows = Rows(tree, optimise);
        EXPECT_EQ(rows, (Strings{"1,100,1,'a'", "1,100,2,'b'", "2,200,3,'c'", "3,100,NULL,NULL",
                                 "4,NULL,NULL,NULL"}));
        EXPECT_EQ(made_.size(), 2u);
        delete tree;
        EXPECT_EQ(company_.GetType(), ZSQL_INTEGER);
    }
}

// A clone of a company-number join keeps its type, pairs and data-language parameter, and its
// right side is a cloner over a clone of the template.
TEST_F(SqlRsCloner, CloneOfACompanyNumberJoinKeepsItsPairs) {
    List<SQLParameter *> parameters;
    parameters.Append(&company_);
    List<int> columns;
    columns.Append(1);
    SQLRSCompnrJoin join(1, new CompanyTemplate(&company_, &rows_, &made_, &seen_),
                         new CompanyTemplate(&company_, &rows_, &made_, &seen_), nullptr,
                         &parameters, &language_, &columns);
    std::unique_ptr<SQLRowSource> copy(join.Clone(nullptr));
    auto *cloned = dynamic_cast<SQLRSCompnrJoin *>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->GetJoinType(), 1);
    EXPECT_EQ(cloned->GetDataLanguageParameter(), &language_);
    ASSERT_EQ(cloned->GetCompnrParameters().Count(), 1);
    cloned->GetCompnrParameters().First();
    EXPECT_EQ(*cloned->GetCompnrParameters().Current(), &company_);
    cloned->GetCompnrColumnIds().First();
    EXPECT_EQ(*cloned->GetCompnrColumnIds().Current(), 1);
    EXPECT_STREQ(cloned->GetRight()->ClassName(), "SQLRSCloner");
    EXPECT_STREQ(static_cast<SQLRSCloner *>(cloned->GetRight())->GetTemplate()->ClassName(),
                 "CompanyTemplate");
}

}  // namespace
