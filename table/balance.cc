// balance: weight sums of tuple ranges and class balancing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/table.h"
#include "table/table_impl.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// Large tables are balanced in windows of kWindow tuples: the threads fetch the weights and
// classes of a window (cache misses on tuples spread over memory) into dense arrays, and one
// thread then forms the sums from those in tuple order, so that every double sum is the one the
// plain loop gives, bit for bit. kPiece tuples make one task.
constexpr int kWindow = 1 << 20;
constexpr int kPiece = 1 << 14;

// The weights and classes of one window, and the products of the second pass.
struct BalanceWindow {
  float* weight;
  std::int32_t* cls;
  double* product;
};

// Calls fill(i, j) for every tuple i of the table, j being its slot in the window, on all
// threads a window of windowSize tuples at a time, then fold(j) for the window's slots in
// tuple order on the calling thread.
template <class Fill, class Fold>
void by_windows(Tuple* const* tuples, int n, int windowSize, int threads, Fill fill, Fold fold) {
  for (int first = 0; first < n; first += windowSize) {
    const int m = n - first < windowSize ? n - first : windowSize;
    thr_for((m + kPiece - 1) / kPiece, threads, [&](int piece) {
      const int from = piece * kPiece, to = from + kPiece < m ? from + kPiece : m;
      for (int j = from; j < to; ++j) {
        table_detail::prefetch_ahead(tuples, first + j, n);
        fill(first + j, j);
      }
    });
    for (int j = 0; j < m; ++j) fold(j);
  }
}

}  // namespace

double tab_getwgt(const Table* table, int offset, int n) {
  const auto [first, end] = table_detail::tuple_span(table, offset, n);
  double sum = 0;
  for (int i = first; i < end; ++i) sum += table->tuples[i]->weight;
  return sum;
}

namespace {

// The balancing of tab_balance and tab_balancex: class_of(i, tuple) gives the class of tuple i
// (negative: none), k is the number of classes.
template <class ClassOf>
double balance(Table* table, ClassOf class_of, int k, const double* frequencies, int wholeFactors,
               double weightSum, int threads) {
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

  threads = n > kPiece ? thr_count(threads) : 1;
  BalanceWindow win{nullptr, nullptr, nullptr};
  const int windowSize = n < kWindow ? n : kWindow;
  if (threads > 1) {
    const auto m = static_cast<std::size_t>(windowSize);
    win.weight = mem_alloc_n<float>(m);
    win.cls = mem_alloc_n<std::int32_t>(m);
    win.product = mem_alloc_n<double>(m);
  }
  // Without the window arrays (one thread, or memory short), the plain loops.
  const bool windowed = win.weight && win.cls && win.product;
  auto release = [&] {
    mem_free(win.weight);
    mem_free(win.cls);
    mem_free(win.product);
    mem_free(factor);
  };

  double total = 0;
  auto add = [&](double w, std::int32_t c) {
    total += w;
    if (c >= 0) {
      factor[c] += w;
      // std::fmax without the call: largest[c] is never NaN, and a NaN weight leaves it.
      const double a = std::fabs(w);
      if (a > largest[c]) largest[c] = a;
    }
  };
  if (windowed) {
    by_windows(
        tuples, n, windowSize, threads,
        [&](int i, int j) {
          win.weight[j] = tuples[i]->weight;
          win.cls[j] = class_of(i, tuples[i]);
        },
        [&](int j) { add(win.weight[j], win.cls[j]); });
  } else {
    for (int i = 0; i < n; ++i) {
      table_detail::prefetch_ahead(tuples, i, n);
      add(tuples[i]->weight, class_of(i, tuples[i]));
    }
  }
  table->totalWeight = total;
  // In place: the class weights become the class factors.
  const int formed =
      tab_balance_factors(factor, largest, k, total, frequencies, wholeFactors, weightSum, factor);
  if (formed != 0) {
    release();
    return formed > 0 ? 0 : WeightOutOfRange;
  }

  // The new weight of a tuple; its product (added to the sum reached) is stored in *p, or
  // nothing for a tuple without a class.
  auto reweigh = [factor, &class_of](int i, Tuple* t, double* p) {
    const std::int32_t c = class_of(i, t);
    if (c < 0) {
      t->weight = 0;
      return false;
    }
    *p = static_cast<double>(t->weight) * factor[c];
    t->weight = static_cast<float>(*p);
    return true;
  };
  double reached = 0;
  if (windowed) {
    by_windows(
        tuples, n, windowSize, threads,
        [&](int i, int j) { win.cls[j] = reweigh(i, tuples[i], &win.product[j]) ? 0 : -1; },
        [&](int j) {
          if (win.cls[j] >= 0) reached += win.product[j];
        });
  } else {
    for (int i = 0; i < n; ++i) {
      table_detail::prefetch_ahead(tuples, i, n);
      double p;
      if (reweigh(i, tuples[i], &p)) reached += p;
    }
  }
  release();
  table->totalWeight = reached;
  return reached;
}

}  // namespace

int tab_balance_factors(const double* classWeights, const double* largest, int k, double total,
                        const double* frequencies, int wholeFactors, double weightSum,
                        double* factors) {
  if (total <= 0) return 1;
  double sum;  // target sum S
  if (weightSum <= -2) {
    double m = MaxFloat;
    for (int c = k; --c >= 0;)
      if (classWeights[c] < m) m = classWeights[c];
    sum = m * k;
  } else if (weightSum <= -1) {
    double m = 0;
    for (int c = 0; c < k; ++c)
      if (classWeights[c] > m) m = classWeights[c];
    sum = m * k;
  } else {
    sum = weightSum > 0 ? weightSum : total;
  }
  if (k <= 0) return 0;
  if (!frequencies) {
    const double d = sum / k;
    for (int c = 0; c < k; ++c) factors[c] = d / classWeights[c];
  } else {
    double f = 0;
    for (int c = k; --c >= 0;) f += frequencies[c];
    const double d = sum / f;
    for (int c = 0; c < k; ++c) factors[c] = (frequencies[c] / classWeights[c]) * d;
  }
  // A class of weight 0, or frequencies summing to 0, give no finite factor: such classes get
  // the factor 0, so that no weight and no sum becomes infinite or not a number.
  for (int c = 0; c < k; ++c) {
    if (!std::isfinite(factors[c])) factors[c] = 0;
    if (wholeFactors) factors[c] = std::floor(factors[c] + 0.5);
  }
  // The largest product of a class is that of its largest weight.
  if (largest)
    for (int c = 0; c < k; ++c)
      if (!table_detail::fits_float(largest[c] * std::fabs(factors[c]))) return WeightOutOfRange;
  return 0;
}

double tab_balance(Table* table, int column, const double* frequencies, int wholeFactors,
                   double weightSum, int threads) {
  const auto class_of = [column](int, const Tuple* t) -> std::int32_t {
    return t->values[column].n;
  };
  return balance(table, class_of, table->set->attributes[column]->valueCount, frequencies,
                 wholeFactors, weightSum, threads);
}

double tab_balancex(Table* table, const std::int32_t* classes, int k, const double* frequencies,
                    int wholeFactors, double weightSum, int threads) {
  const auto class_of = [classes](int i, const Tuple*) { return classes[i]; };
  return balance(table, class_of, k, frequencies, wholeFactors, weightSum, threads);
}

}  // namespace tabkit
