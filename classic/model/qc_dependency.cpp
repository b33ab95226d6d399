// The dependencies between the tables of a classic query: a cell of the dependency matrix raised,
// and a dependency the compiler records (into the matrix, or pending until it is made).
#include "classic/model/qc_dependency.h"

namespace {

// The row and column of `t` in `m`, or -1 when it is no table of the matrix.
int index_of(const QpTableMatrix *m, const QpcTable *t) {
    if (t == nullptr || t->number < 0 || t->number >= m->count) return -1;
    return m->entries[t->number].table == t ? t->number : -1;
}

}  // namespace

void qc_matrix_add(QpTableMatrix *matrix, int32_t strength, const QpcTable *from,
                   const QpcTable *to) {
    if (matrix == nullptr) return;
    const int i = index_of(matrix, from), j = index_of(matrix, to);
    if (i < 0 || j < 0 || strength <= 0) return;
    const uint8_t s = static_cast<uint8_t>(strength > 255 ? 255 : strength);
    uint8_t &cell = matrix->cells[i * matrix->count + j];
    if (s > cell) cell = s;
}

int qc_add_dependency(int32_t strength, QpcTable *from, QpcTable *to) {
    if (Qpc_top == nullptr) return -1;
    if (Qpc_top->dependency_matrix != nullptr) {
        qc_matrix_add(Qpc_top->dependency_matrix, strength, from, to);
        return 0;
    }
    QpcPendingDependencies &list = Qpc_top->pending_dependencies;
    for (int32_t i = 0; i < list.count; ++i) {
        QpcDependency &d = list.entries[i];
        if (d.from == from && d.to == to) {
            if (strength > d.strength) d.strength = strength;
            return 0;
        }
    }
    if (list.count == list.capacity) {
        const int32_t capacity = list.capacity + 10;
        auto *grown = static_cast<QpcDependency *>(
            qp_alloc(capacity * static_cast<int32_t>(sizeof(QpcDependency))));
        if (grown == nullptr) return -1;
        for (int32_t i = 0; i < list.count; ++i) grown[i] = list.entries[i];
        list.entries = grown;
        list.capacity = capacity;
    }
    list.entries[list.count++] = QpcDependency{from, to, strength};
    return 0;
}
