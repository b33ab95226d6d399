// Pieces shared by the walk (qp_walk.cpp) and its mode-7 writer (qp_send.cpp).
#pragma once

#include "classic/run/qp_walk.h"

namespace qpwalk {

// Mode 7 of the walk's levels: each answers 0, or -1 once ctx->failed is set.
int send_chain(QpWalkContext *ctx, QpcCondNode *first);
int send_node(QpWalkContext *ctx, QpcCondNode *node);
int send_predicate(QpWalkContext *ctx, QpcPredicate *predicate);
int send_subexpr(QpWalkContext *ctx, QpSubexprNode *node);

// Turns a QP_ENUM operand into a QP_LONG of its value (other operands untouched).
void enum_to_long(QpOperand *operand);

// The position of `item` in a NULL-ended list and the list's length (position -1 when absent).
template <typename T>
int position_in(T *const *list, const T *item, int *length) {
    int position = -1, n = 0;
    for (; list != nullptr && list[n] != nullptr; ++n)
        if (list[n] == item && position < 0) position = n;
    *length = n;
    return position;
}

}  // namespace qpwalk
