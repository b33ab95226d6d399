// The logical table and its company-number restrictions: the restriction sets (agreement,
// reduction, sets that refer to each other, per-row values), the table's company number and its
// mapping to a physical company, index hints, the name-resolution level it pushes, and the
// network fetch it builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_compnr.h"
#include "platform/al_env.h"
#include "sql_tree_support.h"

namespace {

std::string PrintedSet(SQLVTSCCompnrSet &set) {
    zdbtest::SqlTraceCapture trace;
    set.Print();
    return trace.Text();
}

// A table of `name`; when the dictionary does not know it the texts stay with the caller, which
// frees them here.
std::unique_ptr<SQLVTTable> Table(const char *name, const char *alias = nullptr) {
    char *ownedName = SQLStrDup(name);
    char *ownedAlias = alias ? SQLStrDup(alias) : nullptr;
    try {
        return std::make_unique<SQLVTTable>(ownedName, ownedAlias);
    } catch (...) {
        delete[] ownedName;
        delete[] ownedAlias;
        throw;
    }
}

SQLIndexSpec *Hint(std::initializer_list<int> numbers) {
    auto *spec = new SQLIndexSpec{0, {0, 0, 0, 0}, 0};
    for (int n : numbers) spec->numbers[spec->count++] = static_cast<unsigned char>(n);
    return spec;
}

class SqlVtCompnrSet : public ::testing::Test {
  protected:
    SqlVtCompnrSet() : five_(ZSQL_INTEGER), perRow_(ZSQL_INTEGER), other_(ZSQL_INTEGER) {
        five_.SetInteger(5);
    }
    SQLParameter five_, perRow_, other_;
};

TEST_F(SqlVtCompnrSet, AgreementAndReduction) {
    struct Case {
        const char *name;
        void (*fill)(SQLVTSCCompnrSet &, SQLParameter *five, SQLParameter *perRow);
        int compnr, number, single, reduced;
        const char *after;  // restrictions after Reduce (the set unchanged when it fails)
    } cases[] = {
        {"empty", [](SQLVTSCCompnrSet &, SQLParameter *, SQLParameter *) {}, 1, -1, 1, 1, "[]"},
        {"5 and 5",
         [](SQLVTSCCompnrSet &s, SQLParameter *, SQLParameter *) {
             s.AddInteger(5);
             s.AddInteger(5);
         },
         0, 5, 1, 1, "[Integer: 5]"},
        {"5 and 6",
         [](SQLVTSCCompnrSet &s, SQLParameter *, SQLParameter *) {
             s.AddInteger(5);
             s.AddInteger(6);
         },
         -1, -1, 0, 0, "[Integer: 5,Integer: 6]"},
        // Same company at execution, but a literal and a parameter are different restrictions.
        {"5 and a parameter holding 5",
         [](SQLVTSCCompnrSet &s, SQLParameter *five, SQLParameter *) {
             s.AddInteger(5);
             s.AddParameter(five);
         },
         0, 5, 0, 0, nullptr},
        {"one parameter twice",
         [](SQLVTSCCompnrSet &s, SQLParameter *five, SQLParameter *) {
             s.AddParameter(five);
             s.AddParameter(five);
         },
         0, 5, 1, 1, nullptr},
        {"known and per-row",
         [](SQLVTSCCompnrSet &s, SQLParameter *, SQLParameter *perRow) {
             s.AddInteger(5);
             s.AddVariable(perRow);
         },
         -1, -1, 0, 0, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SQLVTSCCompnrSet set;
        k.fill(set, &five_, &perRow_);
        int number = -1;
        SQLParameter *parameter = nullptr;
        EXPECT_EQ(set.GetCompnr(&number, &parameter), k.compnr);
        if (k.compnr == 0) {
            EXPECT_EQ(number, k.number);
        }
        const SQLVTSCCompnrValue *single = nullptr;
        EXPECT_EQ(set.GetSingleValue(&single), k.single);
        EXPECT_EQ(set.Reduce(), k.reduced);
        EXPECT_EQ(set.IsResolved(), k.reduced);
        EXPECT_EQ(set.IsVariable(), std::string(k.name) == "known and per-row");
        if (k.after != nullptr) {
            std::string printed = PrintedSet(set);
            EXPECT_EQ(printed.substr(printed.find('[')), k.after);
        }
        if (k.reduced) {
            EXPECT_LE(set.Count(), 1);
        }
    }
}

TEST_F(SqlVtCompnrSet, PrintNamesTheSetAndItsValues) {
    SQLVTSCCompnrSet a, b;
    a.AddInteger(100);
    EXPECT_EQ(PrintedSet(a), "Id: " + std::to_string(a.GetId()) + " Restrictions: [Integer: 100]");
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    b.AddSetRef(&a);
    b.AddInteger(100);
    EXPECT_EQ(PrintedSet(b), "Id: " + std::to_string(b.GetId()) + " Restrictions: [Ref: " +
                                 std::to_string(a.GetId()) + ",Integer: 100]");
}

TEST_F(SqlVtCompnrSet, SetsThatReferToEachOtherTerminate) {
    SQLVTSCCompnrSet a, b, empty;
    a.AddSetRef(&b);
    b.AddSetRef(&a);
    int number = -1;
    SQLParameter *parameter = nullptr;
    SQLVTSCCompnrInteger sentinel(1);
    const SQLVTSCCompnrValue *single = &sentinel;
    EXPECT_EQ(a.GetCompnr(&number, &parameter), 1);
    EXPECT_EQ(a.GetSingleValue(&single), 1);
    EXPECT_EQ(single, nullptr);
    EXPECT_EQ(a.IsVariable(), 0);

    // A value in one of them is seen through the reference; reduction copies it.
    b.AddInteger(7);
    EXPECT_EQ(a.GetCompnr(&number, &parameter), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(a.Reduce(), 1);
    std::string printed = PrintedSet(a);
    EXPECT_EQ(printed.substr(printed.find('[')), "[Integer: 7]");

    // Only a reference to an empty set: unrestricted.
    SQLVTSCCompnrSet c;
    c.AddSetRef(&empty);
    EXPECT_EQ(c.GetCompnr(&number, &parameter), 1);
    EXPECT_EQ(c.Reduce(), 1);
    EXPECT_EQ(c.HasValues(), 0);
}

TEST_F(SqlVtCompnrSet, PerRowValue) {
    SQLVTSCCompnrSet set, ref;
    set.AddVariable(&perRow_);
    set.AddVariable(&perRow_);
    ref.AddSetRef(&set);
    int number = -1;
    SQLParameter *parameter = nullptr;
    EXPECT_EQ(set.IsVariable(), 1);
    EXPECT_EQ(ref.IsVariable(), 1);
    EXPECT_EQ(ref.GetCompnr(&number, &parameter), 2);
    EXPECT_EQ(parameter, &perRow_);
    set.AddVariable(&other_);  // another per-row parameter disagrees
    EXPECT_EQ(set.GetCompnr(&number, &parameter), -1);
    EXPECT_EQ(set.Reduce(), 0);
}

class SqlVtTable : public ::testing::Test {
  protected:
    void SetUp() override {
        sqltree::TwoDriverSetup();
        compnr_map_forget();
    }
    void TearDown() override {
        std::remove(MapPath().c_str());
        compnr_map_forget();
    }
    static std::string MapPath() {
        return std::string(std::getenv("KHU")) + "/lib/compnr" + release_string();
    }
};

TEST_F(SqlVtTable, ConflictingRestrictionsAreRefusedByName) {
    auto t = Table("tccom001", "cust");
    t->lineNumber = 6;
    t->GetCompnrSet().AddInteger(5);
    t->GetCompnrSet().AddInteger(6);
    try {
        t->ResolveCompnrRestrictions();
        ADD_FAILURE() << "no error";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I89");
        EXPECT_STREQ(e.MessageText().Text(),
                     "Conflict or unsupported combination in compnr restrictions on table 'cust'");
        EXPECT_EQ(e.Position(), 6);
    }
    // Asked anyway, the table never picks one of the two companies.
    int number = -1;
    SQLParameter *variable = nullptr;
    try {
        t->GetCompnr(&number, &variable);
        ADD_FAILURE() << "no error";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP000");
        EXPECT_EQ(e.NativeError(), 215);
        EXPECT_NE(std::string(e.MessageText().Text()).find("table 'cust'"), std::string::npos);
    }
    EXPECT_THROW(t->DoCreateRS(), SQLException);
}

TEST_F(SqlVtTable, CompanyNumberAndItsPhysicalCompany) {
    zdbtest::write_file(MapPath(), "tccom001:3:7,8\n");
    SQLParseInfo parseInfo;
    auto open = Table("tccom001");
    auto fixed = Table("tccom001");
    auto perRow = Table("tccom001");
    int number = -1;
    SQLParameter *variable = nullptr;

    EXPECT_EQ(open->GetCompnr(&number, &variable), 1);  // no statement company yet
    EXPECT_EQ(number, 0);
    open->SetCompnrParameter(&parseInfo);
    parseInfo.GetCompnrValueStore()->SetInteger(8);
    EXPECT_EQ(open->GetCompnr(&number, &variable), 1);
    EXPECT_EQ(number, 8);
    EXPECT_EQ(open->GetPhysicalCompnr(), 3);

    fixed->GetCompnrSet().AddInteger(7);
    fixed->ResolveCompnrRestrictions();
    EXPECT_EQ(fixed->GetCompnr(&number, &variable), 1);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(fixed->GetPhysicalCompnr(), 3);
    parseInfo.GetCompnrValueStore()->SetInteger(9);  // unmapped: stays
    EXPECT_EQ(open->GetPhysicalCompnr(), 9);
    // Compared as 16-bit numbers: 65543 is 7.
    auto wide = Table("tccom001");
    wide->GetCompnrSet().AddInteger(65543);
    EXPECT_EQ(wide->GetPhysicalCompnr(), 3);

    SQLParameter row(ZSQL_INTEGER);
    perRow->GetCompnrSet().AddVariable(&row);
    EXPECT_EQ(perRow->GetCompnr(&number, &variable), 0);
    EXPECT_EQ(variable, &row);
    EXPECT_THROW(perRow->GetPhysicalCompnr(), SQLException);
    parseInfo.ReleaseCompnrValueStore();
}

TEST_F(SqlVtTable, IndexHints) {
    auto t = Table("tccom001", "c");
    struct Case {
        std::initializer_list<int> numbers;
        const char *error;  // null: accepted
    };
    const Case refused[] = {
        {{3}, "Invalid index number 3 for table 'c'"},
        {{1, 0}, "Invalid index number 0 for table 'c'"},
        {{2, 1, 9}, "Invalid index number 9 for table 'c'"},
    };
    for (const Case &k : refused) {
        try {
            t->SetIndexHint(Hint(k.numbers));  // the specification is freed on failure
            ADD_FAILURE() << k.error;
        } catch (const SQLExSyntaxError &e) {
            EXPECT_STREQ(e.SqlState(), "42I44");
            EXPECT_STREQ(e.MessageText().Text(), k.error);
        }
        EXPECT_EQ(t->GetIndexHint(), nullptr);
    }
    t->SetIndexHint(Hint({2, 1}));
    ASSERT_NE(t->GetIndexHint(), nullptr);
    EXPECT_EQ(t->GetIndexHint()->count, 2);
    try {
        t->SetIndexHint(Hint({1}));
        ADD_FAILURE() << "second hint accepted";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I45");
        EXPECT_STREQ(e.MessageText().Text(), "Multiple index hints specified on table 'c'");
    }
}

TEST_F(SqlVtTable, TablesAreNumberedInOrderOfConstruction) {
    auto a = Table("tccom001");
    auto b = Table("tccom002");
    auto c = Table("tccom003");
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
    EXPECT_EQ(c->GetId(), b->GetId() + 1);
    EXPECT_THROW(Table("tcnone01"), SQLSchemaExNotExists);
    auto d = Table("tccom001");
    EXPECT_EQ(d->GetId(), c->GetId() + 1);  // a table that was not made draws no number
}

TEST_F(SqlVtTable, NameResolutionPushesALevelOfTheTable) {
    SQLParseInfo parseInfo;
    auto t = Table("tccom002", "o");
    for (int ansi : {0, 1}) {
        SCOPED_TRACE(ansi);
        SQLVTScope scope;
        EXPECT_EQ(t->MapColumnNamesToIds(&scope, &parseInfo, ansi ? 0x10 : 0, nullptr, nullptr),
                  t.get());
        ASSERT_EQ(scope.GetCount(), 1);
        SQLVTColumnInfo info;
        ASSERT_EQ(scope.GetColumnInfo("o", "line", "o.line", 1, 1, &info, 0), 1);
        EXPECT_EQ(info.columnId, 1);
        EXPECT_EQ(info.table, t.get());
        SQLVTColumnInfo combined;
        EXPECT_EQ(scope.GetColumnInfo(nullptr, "ordln", "ordln", 1, 1, &combined, 0), !ansi);
    }
}

TEST_F(SqlVtTable, RowSourceIsANetworkFetchOfThePhysicalCompany) {
    // The texts table is served per company: company 2 by oracle2, 1 and 5 by mysql1.
    zdbtest::write_file(MapPath(), "zttxt010:2:7\n");
    auto t = Table("zttxt010", "x");
    t->GetCompnrSet().AddInteger(7);
    t->ResolveCompnrRestrictions();
    t->SetIndexHint(Hint({}));
    std::unique_ptr<SQLRowSource> rs(t->DoCreateRS());
    auto *fetch = dynamic_cast<SQLRSNetFetch *>(rs.get());
    ASSERT_NE(fetch, nullptr);
    EXPECT_TRUE(fetch->GetDBInstance()->IsSame(SQLDBInstance(2, "zttxt010")));
    EXPECT_FALSE(fetch->GetDBInstance()->IsSame(SQLDBInstance(1, "zttxt010")));
    {
        zdbtest::SqlTraceCapture trace;
        rs->Print();
        const std::string dump = trace.Text();
        EXPECT_NE(dump.find("SQLRSNetFetch("), std::string::npos) << dump;
        EXPECT_NE(dump.find("TokenString: \""), std::string::npos) << dump;
    }

    // A company that varies per row needs the company-number placeholder, not a fetch.
    SQLParameter row(ZSQL_INTEGER);
    auto perRow = Table("zttxt010");
    perRow->GetCompnrSet().AddVariable(&row);
    EXPECT_THROW(perRow->DoCreateRS(), SQLExSyntaxError);
}

TEST_F(SqlVtTable, PrintShowsRestrictionsAndSchema) {
    auto t = Table("tccom003", "n");
    t->SetForUpdate(1);
    t->GetCompnrSet().AddInteger(100);
    zdbtest::SqlTraceCapture trace;
    t->Print();
    const std::string dump = trace.Text();
    for (const std::string &part :
         {std::string("VTTable("), "Id: " + std::to_string(t->GetId()),
          std::string("TableName: tccom003"), std::string("Alias: n"),
          std::string("ForUpdate: True"),
          "Compnr restrictions: Id: " + std::to_string(t->GetCompnrSet().GetId()) +
              " Restrictions: [Integer: 100]",
          std::string("Schema: ")})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
}

}  // namespace
