// The lifecycle of classic query records: numbering, the list of live queries and release.
#include "classic/model/qc_query.h"

#include <gtest/gtest.h>

#include "classic/model/qp_tree.h"
#include "platform/al_mem.h"

namespace {

// One test on purpose: the QID counter is process-wide, and this program makes no other query.
TEST(QueryRecord, NumberedFromFirstQidAndRecognisedOnlyWhileLive) {
    QpcQuery *first = qc_new_query(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->qid, 1001);
    EXPECT_EQ(first->validity, QPC_VALID);
    EXPECT_EQ(first->company, -1);
    EXPECT_EQ(first->timeout, 0);
    EXPECT_EQ(first->compile_group, first->runtime_group);
    ASSERT_NE(first->select_parts, nullptr);
    const int32_t group = first->compile_group;
    EXPECT_NE(al_group_record(group), nullptr);
    EXPECT_FALSE(qc_valid_query_id(first));  // not linked before its parse succeeds
    qc_link_query(first);
    EXPECT_TRUE(qc_valid_query_id(first));

    Qpc_top = first;
    qc_free_query(first);
    EXPECT_EQ(Qpc_top, nullptr);
    EXPECT_EQ(al_group_record(group), nullptr);  // the record went with its group
    EXPECT_FALSE(qc_valid_query_id(first));
    EXPECT_FALSE(qc_valid_query_id(nullptr));

    QpcQuery *second = qc_new_query(7);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->qid, 1002);
    EXPECT_EQ(second->session, 7);
    qc_link_query(second);
    QpcQuery *third = qc_new_query(7);
    qc_link_query(third);
    EXPECT_EQ(qc_query_list, third);
    qc_free_query(second);
    EXPECT_EQ(qc_query_list, third);
    EXPECT_EQ(third->next, nullptr);
    EXPECT_TRUE(qc_valid_query_id(third));
    qc_free_query(third);
    EXPECT_EQ(qc_query_list, nullptr);
}

}  // namespace
