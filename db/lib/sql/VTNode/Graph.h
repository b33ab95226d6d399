// The reference graph of one FROM list: one node per table position, an edge from each referring
// table to the table it refers to, and a depth-first topological sort that puts every referring
// table before the tables it refers to and detects cycles. Made, used and destroyed within one
// name resolution; FROM lists are short, so the adjacency is a dense n x n matrix.
#pragma once

#include <cstdint>
#include <memory>

#include "db/lib/sql/include/List.h"

class Graph {
  public:
    // `nodeCount` nodes 0 .. nodeCount-1 without edges (std::bad_alloc when it cannot allocate).
    explicit Graph(int nodeCount);
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    // Adds the edge from -> to; a repeated edge changes nothing. 0 <= from, to < nodeCount is
    // the caller's duty (not checked).
    void AddEdge(int from, int to);
    // A new list (owned by the caller) of every node once, each listed before every node it has
    // an edge to. The order is that of a depth-first search started from each unvisited node,
    // highest first, that visits a node's neighbours in ascending order and prepends each node
    // as it finishes: without edges the nodes come in ascending order, but a node that an edge
    // orders may move ahead of unrelated lower nodes (2->0 on three nodes gives 1, 2, 0) and the
    // neighbours of one node come out in descending order (2->0, 2->1 give 2, 1, 0). Throws
    // GraphExCycle when the edges hold a cycle (a self edge included); the partial list is
    // deleted first and the graph stays usable.
    intList *TopologicalSort();

  private:
    void Visit(int v, intList *result);

    int32_t nodeCount_;
    std::unique_ptr<int32_t[]> visitState_;  // 0 not visited, 1 on the path, 2 finished
    std::unique_ptr<int32_t[]> adjacency_;   // [from * n + to] is 1 for an edge
};
