// Shared pieces of the classic compiler tests: a fixture that collects the classic error reports
// with their line numbers and makes a current query, and builders of hand-made trees.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_rds.h"
#include "rowstore/qp_trace.h"
#include "classic/model/qp_tree.h"
#include "classic/run/qp_view_store.h"
#include "platform/al_mem.h"

namespace classictest {

struct Report {
    int32_t line;
    std::string text;
};

inline std::vector<Report> &reports() {
    static std::vector<Report> list;
    return list;
}

inline int record(int32_t line, const char *text) {
    reports().push_back({line, text});
    return 0;
}

// The texts of the reports so far.
inline std::vector<std::string> report_texts() {
    std::vector<std::string> texts;
    for (const Report &r : reports()) texts.push_back(r.text);
    return texts;
}

// Each test has a current query with a memory group of its own, no trace flags and the error
// reports collected.
class ClassicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qp_init_code_names();
        qp_trace_flags = 0;
        reports().clear();
        qc_error_count = 0;
        previous_ = qc_set_error_function(record);
        query_.compile_group = al_group_create(1024, 0);
        query_.runtime_group = query_.compile_group;
        query_.qid = 1001;
        query_.validity = QPC_VALID;
        Qpc_top = &query_;
    }
    void TearDown() override {
        qc_set_error_function(previous_);
        rds_free_list(&query_.stores);
        Qpc_top = nullptr;
        qp_trace_flags = 0;
        al_group_destroy(query_.compile_group);
    }

    // Operands and nodes in the query's group.
    static QpOperand *lng(long v) {
        QpOperand *op = qp_new_operand(QP_LONG);
        op->value.lng = v;
        return op;
    }
    static QpOperand *str(const char *text) {
        QpOperand *op = qp_new_operand(QP_STRING);
        op->value.str = static_cast<char *>(qp_alloc(static_cast<int32_t>(std::strlen(text)) + 1));
        std::strcpy(op->value.str, text);
        return op;
    }
    static QpOperand *dbl(double v, uint8_t digits = 255, uint8_t rounding = 255) {
        QpOperand *op = qp_new_operand(QP_DOUBLE);
        op->value.dbl = static_cast<QpDouble *>(qp_alloc(sizeof(QpDouble)));
        op->value.dbl->value = v;
        op->value.dbl->digits = digits;
        op->value.dbl->rounding = rounding;
        return op;
    }
    static QpOperand *record_operand(int32_t kind, void *record) {
        QpOperand *op = qp_new_operand(kind);
        op->value.record = record;
        return op;
    }
    static QpOperand *combined(std::initializer_list<QpOperand *> items) {
        auto *list = static_cast<QpOperandList *>(qp_alloc(sizeof(QpOperandList)));
        list->count = static_cast<int32_t>(items.size());
        list->items = static_cast<QpOperand **>(
            qp_alloc(static_cast<int32_t>(sizeof(QpOperand *) * (items.size() + 1))));
        int i = 0;
        for (QpOperand *op : items) list->items[i++] = op;
        return record_operand(QPC_COMBINED, list);
    }
    // A chain of nodes joined by `connective` (QPC_NODE_AND or QPC_NODE_OR).
    static QpcCondNode *chain(uint8_t connective, std::initializer_list<QpcCondNode *> nodes) {
        QpcCondNode *first = nullptr, *last = nullptr;
        for (QpcCondNode *n : nodes) {
            n->kind = static_cast<uint8_t>((n->kind & ~(QPC_NODE_AND | QPC_NODE_OR)) | connective);
            n->next = nullptr;
            if (last != nullptr)
                last->next = n;
            else
                first = n;
            last = n;
        }
        return first;
    }
    static QpcCondNode *group(QpcCondNode *inner) { return qp_wrap_in_and_group(inner, 0); }

    QpcQuery query_{};

  private:
    qc_error_fn previous_ = nullptr;
};

// The output columns that the planner gives the written select items of `sel`, in their order:
// COUNT a lng of its own, MIN and MAX the item's column, SUM and AVG by their item's type (a long
// or a double), any other item its plain column.
inline std::vector<QpcOutColumn> PlannedOutColumns(const QpcSelPart *sel) {
    std::vector<QpcOutColumn> out;
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next) {
        if (!(item->kind & QPC_ITEM_WRITTEN)) continue;
        const int function = item->kind & QPC_ITEM_FUNCTION;
        QpcOutColumn c{};
        if (function == QPC_FN_COUNT) {
            c.function = QPC_OUT_COUNT;
            c.type_class = 3;
        } else {
            const auto *use = static_cast<const QpcColUse *>(item->resolved);
            c.table = use->table;
            c.column = use->column;
            const bool integer = item->type == 3;
            switch (function) {
                case QPC_FN_MIN:
                    c.function = QPC_OUT_MIN;
                    break;
                case QPC_FN_MAX:
                    c.function = QPC_OUT_MAX;
                    break;
                case QPC_FN_SUM:
                    c.function = integer ? QPC_OUT_SUM_LONG : QPC_OUT_SUM_DBL;
                    c.type_class = static_cast<uint8_t>(item->type);
                    break;
                case QPC_FN_AVG:
                    c.function = integer ? QPC_OUT_AVG_LONG : QPC_OUT_AVG_DBL;
                    c.type_class = static_cast<uint8_t>(item->type);
                    break;
                default:
                    break;
            }
        }
        out.push_back(c);
    }
    return out;
}

// The step walk's side of a view with a result store: puts `values`, one a column of `e`'s output
// columns, into `e`'s row buffer with their column states (a null pointer is a null value; COUNT
// columns get 0, whatever `values` holds there).
inline void PutInputRow(QpcEvalRecord *e, const std::vector<const char *> &values) {
    for (int i = 0; i < e->out_count; ++i) {
        QpRdsColumn *col = &e->rds->columns[e->out[i].store_column];
        const char *v = e->out[i].function == QPC_OUT_COUNT ? "0" : values.at(i);
        rds_set_column_state(col, v == nullptr ? RDS_NULL : RDS_VALUE);
        unsigned char *at = e->row + col->offset;
        if (v == nullptr) {
            std::memset(at, 0, static_cast<size_t>(e->out[i].size));
        } else if (col->type == RDS_FLT || col->type == RDS_DBL) {
            rds_set_double(col, e->row, std::stod(v));
        } else if (col->type <= RDS_LNG) {
            rds_set_long(col, e->row, std::stol(v));
        } else {
            std::memset(at, ' ', static_cast<size_t>(e->out[i].size));
            std::memcpy(at, v, std::strlen(v));
        }
    }
}

}  // namespace classictest
