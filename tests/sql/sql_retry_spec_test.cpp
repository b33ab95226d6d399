// Retry specifications of a query with a RETRY clause: built per ORDER BY item as the analysis
// builds them, given their saved values and parameters, connected to an execution tree, and freed
// with the parse info that holds them.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "sql_tree_support.h"

namespace {

// A row source whose columns each have a store of their own.
class TwoColumnRowSource : public sqltree::TestRowSource {
  public:
    int DoGetNumCols() override { return 2; }
    SQLValueStore *DoGetValueStoreAddr(int column) override { return &stores[column]; }
    SQLValueStore stores[2];
};

TEST(SqlRetrySpecs, OneSpecificationPerOrderByItemInOrder) {
    // ORDER BY a, b DESC over the output columns (b, a): a is column 1, b column 0.
    std::unique_ptr<SQLParseInfo> info(new SQLParseInfo());
    SQLRetrySpecList *specs = new SQLRetrySpecList();
    info->SetRetryData(nullptr, specs, 1);
    specs->AddOrderItem(1, 0);
    specs->AddOrderItem(0, 1);
    ASSERT_EQ(specs->Count(), 2);
    for (int more = specs->First(); more; more = specs->Next()) {
        EXPECT_EQ(specs->Current()->columnId, -1);
        EXPECT_EQ(specs->Current()->retryValue, nullptr);
        EXPECT_EQ(specs->Current()->parameter, nullptr);
    }

    specs->CreateSavedValues();
    const int expectedColumn[] = {1, 0}, expectedOrdering[] = {0, 1};
    std::set<const void *> distinct;
    std::set<int> ids;
    int i = 0;
    for (int more = specs->First(); more; more = specs->Next(), ++i) {
        const SQLRetrySpec &spec = *specs->Current();
        EXPECT_EQ(spec.column, expectedColumn[i]) << i;
        EXPECT_EQ(spec.descending, expectedOrdering[i]) << i;
        ASSERT_NE(spec.retryValue, nullptr);
        ASSERT_NE(spec.parameter, nullptr);
        EXPECT_EQ(spec.retryValue->GetType(), ZSQL_UNDEFINED);
        distinct.insert(spec.retryValue);
        distinct.insert(spec.parameter);
        ids.insert(spec.parameter->GetId());
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(ids.size(), 2u);

    // Exec points every specification at its column's store in the tree.
    TwoColumnRowSource tree;
    specs->Connect(&tree);
    specs->First();
    EXPECT_EQ(specs->Current()->sourceValue, &tree.stores[1]);
    specs->Next();
    EXPECT_EQ(specs->Current()->sourceValue, &tree.stores[0]);
    EXPECT_EQ(info->GetRetrySpecs(), specs);
    // The parse info frees the list with its stores and parameters (the sanitizer build checks).
    info.reset();
}

}  // namespace
