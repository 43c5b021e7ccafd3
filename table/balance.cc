// balance: weight sums of tuple ranges and class balancing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/table.h"
#include "table/table_impl.h"
#include "util/memory.h"

namespace tabkit {

double tab_getwgt(const Table* table, int offset, int n) {
  const auto [first, end] = table_detail::tuple_span(table, offset, n);
  double sum = 0;
  for (int i = first; i < end; ++i) sum += table->tuples[i]->weight;
  return sum;
}

double tab_balance(Table* table, int column, const double* frequencies, int wholeFactors,
                   double weightSum) {
  const int k = table->set->attributes[column]->valueCount;
  // Class weights, then class factors, and the largest weight magnitude of each class.
  const std::size_t classes = static_cast<std::size_t>(k > 0 ? k : 0);
  double* factor = mem_alloc_slots<double>(2 * classes);
  if (!factor) return -1;
  double* largest = factor + classes;
  std::memset(factor, 0, 2 * classes * sizeof(double));
  Tuple* const* tuples = table->tuples;
  const int n = table->count;
  if (n == 0) {
    table->totalWeight = 0;
    mem_free(factor);
    return 0;
  }

  double total = 0;
  for (int i = 0; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    const double w = tuples[i]->weight;
    total += w;
    const std::int32_t c = tuples[i]->values[column].n;
    if (c >= 0) {
      factor[c] += w;
      largest[c] = std::fmax(largest[c], std::fabs(w));
    }
  }
  table->totalWeight = total;
  if (total <= 0) {
    mem_free(factor);
    return 0;
  }

  double sum;  // target sum S
  if (weightSum <= -2) {
    double m = MaxFloat;
    for (int c = k; --c >= 0;)
      if (factor[c] < m) m = factor[c];
    sum = m * k;
  } else if (weightSum <= -1) {
    double m = 0;
    for (int c = 0; c < k; ++c)
      if (factor[c] > m) m = factor[c];
    sum = m * k;
  } else {
    sum = weightSum > 0 ? weightSum : total;
  }

  if (k > 0) {
    if (!frequencies) {
      const double d = sum / k;
      for (int c = 0; c < k; ++c) factor[c] = d / factor[c];
    } else {
      double f = 0;
      for (int c = k; --c >= 0;) f += frequencies[c];
      const double d = sum / f;
      for (int c = 0; c < k; ++c) factor[c] = (frequencies[c] / factor[c]) * d;
    }
    // A class of weight 0, or frequencies summing to 0, give no finite factor: such classes
    // get the factor 0, so that no weight and no sum becomes infinite or not a number.
    for (int c = 0; c < k; ++c) {
      if (!std::isfinite(factor[c])) factor[c] = 0;
      if (wholeFactors) factor[c] = std::floor(factor[c] + 0.5);
    }
    // The largest product of a class is that of its largest weight: if one of them does not
    // fit a float, no weight is changed.
    for (int c = 0; c < k; ++c) {
      if (!table_detail::fits_float(largest[c] * std::fabs(factor[c]))) {
        mem_free(factor);
        return WeightOutOfRange;
      }
    }
  }

  double reached = 0;
  for (int i = 0; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    Tuple* t = tuples[i];
    const std::int32_t c = t->values[column].n;
    if (c < 0) {
      t->weight = 0;
    } else {
      const double p = static_cast<double>(t->weight) * factor[c];
      t->weight = static_cast<float>(p);
      reached += p;
    }
  }
  mem_free(factor);
  table->totalWeight = reached;
  return reached;
}

}  // namespace tabkit
