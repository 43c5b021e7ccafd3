// read_plan: which attributes a record call of the record reader reads, worked out once per call
// from its mode and range. Shared by the record reader and the parallel reader, which must
// choose the same columns. Private to the table library.

#ifndef TABLE_READ_PLAN_H_
#define TABLE_READ_PLAN_H_

#include "table/attset.h"
#include "table/range_impl.h"

namespace tabkit {

namespace read_detail {

// What a call does with each attribute.
struct ReadPlan {
  int first;  // the attributes first .. end-1 are read
  int end;
  bool useMarks;
  bool noNewValues;
  bool noNullValues;
  bool weightField;
  bool noNegativeWeights;
};

inline ReadPlan make_plan(const AttributeSet* set, ReadMode mode, const ReadArgs& args) {
  ReadPlan plan{0,
                set->count,
                has(mode, ReadMode::UseMarks),
                has(mode, ReadMode::NoNewValues),
                has(mode, ReadMode::NoNullValues),
                has(mode, ReadMode::WeightField),
                has(mode, ReadMode::NoNegativeWeights)};
  if (has(mode, ReadMode::AttributeRange)) {
    const range_detail::Clipped r = range_detail::clip_range(args.first, args.count, set->count);
    plan.first = r.begin;
    plan.end = r.end;
  }
  return plan;
}

inline bool in_range(const ReadPlan& plan, int index) {
  return index >= plan.first && index < plan.end;
}

// Whether a record call reads the values of attribute index of set: in the range and not
// skipped by its mark.
inline bool reads(const ReadPlan& plan, const AttributeSet* set, int index) {
  return in_range(plan, index) && (!plan.useMarks || set->attributes[index]->mark >= 0);
}

}  // namespace read_detail

}  // namespace tabkit

#endif  // TABLE_READ_PLAN_H_
