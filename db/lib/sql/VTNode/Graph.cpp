/*
 * Orders the nodes of a directed graph by depth-first search over a dense matrix, throwing when
 * the edges form a cycle.
 */
#include "db/lib/sql/VTNode/Graph.h"

#include "db/lib/sql/Common/SQLMarkerExceptions.h"

// The trailing () zeroes the matrix, so it starts without edges; visitState_ is left unset because
// each sort fills it.
Graph::Graph(int nodeCount)
    : nodeCount_(nodeCount),
      visitState_(new int32_t[nodeCount > 0 ? nodeCount : 1]),
      adjacency_(new int32_t[nodeCount > 0 ? static_cast<size_t>(nodeCount) * nodeCount : 1]()) {}

void Graph::AddEdge(int from, int to) {
    adjacency_[static_cast<size_t>(from) * nodeCount_ + to] = 1;
}

intList *Graph::TopologicalSort() {
    std::unique_ptr<intList> result(new intList);
    // Resetting here lets a sort run again after a cycle left nodes marked 1.
    for (int v = 0; v < nodeCount_; ++v) visitState_[v] = 0;
    // Starting from the highest node and prepending finished nodes leaves unordered nodes in
    // ascending order.
    for (int v = nodeCount_ - 1; v >= 0; --v)
        if (visitState_[v] == 0) Visit(v, result.get());
    return result.release();
}

void Graph::Visit(int v, intList *result) {
    visitState_[v] = 1;
    const int32_t *row = &adjacency_[static_cast<size_t>(v) * nodeCount_];
    for (int i = 0; i < nodeCount_; ++i) {
        if (row[i] != 1) continue;
        // With 0->1 and 1->0, Visit(1) enters Visit(0), which finds node 1 still in state 1 and
        // throws.
        if (visitState_[i] == 0)
            Visit(i, result);
        else if (visitState_[i] == 1)
            throw GraphExCycle();
    }
    result->Prepend(v);
    visitState_[v] = 2;
}
