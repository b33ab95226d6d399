// The reference graph of a FROM list: topological order with its tie-break (the depth-first
// search from the highest unvisited node, neighbours in ascending order, finished nodes
// prepended; every node before the nodes it has edges to) and cycle detection.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/VTNode/Graph.h"

namespace {

std::vector<int> Order(int n, const std::vector<std::pair<int, int>> &edges) {
    Graph graph(n);
    for (const auto &e : edges) graph.AddEdge(e.first, e.second);
    std::unique_ptr<intList> order(graph.TopologicalSort());
    std::vector<int> out;
    for (int more = order->First(); more; more = order->Next()) out.push_back(*order->Current());
    return out;
}

TEST(RefersGraph, OrdersEveryNodeBeforeTheNodesItRefersTo) {
    struct Case {
        int n;
        std::vector<std::pair<int, int>> edges;
        std::vector<int> order;
    } cases[] = {
        {0, {}, {}},
        {1, {}, {0}},
        {4, {}, {0, 1, 2, 3}},
        {3, {{2, 0}}, {1, 2, 0}},
        {3, {{0, 2}, {1, 2}}, {0, 1, 2}},
        {3, {{2, 1}}, {0, 2, 1}},
        {3, {{2, 0}, {2, 1}}, {2, 1, 0}},  // a node's neighbours are visited in ascending order
        {4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 2, 3}},  // diamond
        {4, {{3, 2}, {2, 1}, {1, 0}}, {3, 2, 1, 0}},
        {3, {{1, 0}, {1, 0}}, {1, 0, 2}},  // a repeated edge is one edge
    };
    for (const Case &c : cases) EXPECT_EQ(Order(c.n, c.edges), c.order) << "n=" << c.n;
}

TEST(RefersGraph, ACycleThrowsAndLeavesTheGraphUsable) {
    const std::vector<std::vector<std::pair<int, int>>> cycles = {
        {{0, 1}, {1, 0}},
        {{1, 1}},
        {{0, 1}, {1, 2}, {2, 0}},
        {{0, 2}, {2, 3}, {3, 2}},
    };
    for (const auto &edges : cycles) EXPECT_THROW(Order(4, edges), GraphExCycle);
    Graph graph(2);
    graph.AddEdge(0, 1);
    graph.AddEdge(1, 0);
    EXPECT_THROW(delete graph.TopologicalSort(), GraphExCycle);
    EXPECT_THROW(delete graph.TopologicalSort(), GraphExCycle);
}

}  // namespace
