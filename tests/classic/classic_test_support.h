// Shared pieces of the classic compiler tests: a fixture that collects the classic error reports
// with their line numbers and makes a current query, and builders of hand-made trees.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "classic/qc_error.h"
#include "classic/qc_query.h"
#include "classic/qp_oper.h"
#include "classic/qp_rds.h"
#include "classic/qp_trace.h"
#include "classic/qp_tree.h"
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

}  // namespace classictest
