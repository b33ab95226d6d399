// The sets of used columns of the row-source simplification pass: per row source a skip list
// from column id to its usage (data-language mask and usage mark), walked by one iterator.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/SkipList.h"

struct ColumnUsage {
    uint64_t languages = 0;  // data-language mask
    int32_t mark = 0;        // usage mark

    // ORs the other's languages into this one; keeps this mark when it is 1, else takes the
    // other's.
    void Merge(const ColumnUsage &other) {
        languages |= other.languages;
        if (mark != 1) mark = other.mark;
    }
};

typedef SkipList<int, ColumnUsage> ColumnUsageList;

class ColumnUsageInfo {
  public:
    // Integer order of column ids: 1 when a is greater, -1 when smaller, 0 when equal.
    static int CompareColumnIds(const int &a, const int &b, void *) {
        return a > b ? 1 : (a < b ? -1 : 0);
    }

    // An empty set; inserting a column already there replaces its usage.
    ColumnUsageInfo() : list_(new ColumnUsageList(&CompareColumnIds)), iterator_(nullptr) {
        list_->SetFlags(list_->Flags() | ColumnUsageList::kReplace);
        try {
            iterator_ = new SkipListIterator<int, ColumnUsage>(list_);
        } catch (...) {
            delete list_;
            throw;
        }
    }
    // Adopts `list` (for example the tail a Split returned), with the replace flag set.
    explicit ColumnUsageInfo(ColumnUsageList *list) : list_(list), iterator_(nullptr) {
        list_->SetFlags(list_->Flags() | ColumnUsageList::kReplace);
        iterator_ = new SkipListIterator<int, ColumnUsage>(list_);
    }
    // The iterator first, then the list.
    ~ColumnUsageInfo() {
        delete iterator_;
        delete list_;
    }
    ColumnUsageInfo(const ColumnUsageInfo &) = delete;
    ColumnUsageInfo &operator=(const ColumnUsageInfo &) = delete;

    ColumnUsageList *List() const { return list_; }
    int First() { return iterator_->First(); }
    int Next() { return iterator_->Next(); }
    int ColumnId() const { return *iterator_->Key(); }
    ColumnUsage *Usage() const { return iterator_->Value(); }

  private:
    ColumnUsageList *list_;
    SkipListIterator<int, ColumnUsage> *iterator_;
};
