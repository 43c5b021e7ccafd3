// keyed_selection: the keys of cells and rows, the search of the threshold of the z smallest
// keys by rounds of counts, and nulling the units below a threshold.

#include "holepunch/keyed_selection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

#include "table/attset.h"
#include "table/table.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

constexpr double kUnitStep = 0x1p-53;

bool is_null(const Attribute* att, Instance v) { return att_isnull(att->type, v); }

// The weight of a row for the units: 1 without a driver.
double row_weight(const AttributeSet* set, const Instance* values, const KeyedUnits& units) {
  if (units.driver < 0) return 1;
  const Attribute* att = set->attributes[units.driver];
  const Instance v = values[units.driver];
  if (is_null(att, v)) return 0;
  if (att->type != AttributeType::Integer && att->type != AttributeType::Real)
    return v.n < units.valueCount ? units.weights[v.n] : 0;
  const double x =
      att->type == AttributeType::Real ? static_cast<double>(v.f) : static_cast<double>(v.n);
  const double* end = units.values + units.valueCount;
  const double* at = std::lower_bound(units.values, end, x);
  return at != end && *at == x ? units.weights[at - units.values] : 0;
}

// The key of a unit whose raw key is raw, in a row of weight w (eligible: not null).
std::uint64_t unit_key(const KeyedUnits& units, std::uint64_t raw, double w) {
  return units.driver < 0 ? key_plain(raw) : key_weighted(raw, w);
}

// Whether none of the row's columns is null (the rows of a pattern).
bool row_open(const AttributeSet* set, const Instance* values, const KeyedUnits& units) {
  for (int c = 0; c < units.columnCount; ++c) {
    const int k = units.columns[c];
    if (is_null(set->attributes[k], values[k])) return false;
  }
  return true;
}

// Calls f(key) for the key of every unit of rows [from, to) of the part, KeyNone for those not
// eligible; column by column (Cells), so each column's stream start is made once.
template <class F>
void for_keys(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units, int from, int to,
              F&& f) {
  const AttributeSet* set = part->set;
  if (units.unit == KeyUnit::Rows) {
    const std::uint64_t start = key_start(units.seed, units.stream);
    for (int r = from; r < to; ++r) {
      const Instance* values = part->tuples[r]->values;
      const double w = row_weight(set, values, units);
      f(w > 0 && row_open(set, values, units)
            ? unit_key(units, key_raw(start, rowOffset + static_cast<std::uint64_t>(r)), w)
            : KeyNone);
    }
    return;
  }
  for (int c = 0; c < units.columnCount; ++c) {
    const int k = units.columns[c];
    const Attribute* att = set->attributes[k];
    const std::uint64_t start = key_start(units.seed, static_cast<std::uint64_t>(k));
    for (int r = from; r < to; ++r) {
      const Instance* values = part->tuples[r]->values;
      if (is_null(att, values[k])) {
        f(KeyNone);
        continue;
      }
      const double w = row_weight(set, values, units);
      f(w > 0 ? unit_key(units, key_raw(start, rowOffset + static_cast<std::uint64_t>(r)), w)
              : KeyNone);
    }
  }
}

void histogram_rows(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                    std::uint64_t prefix, int bits, int from, int to, std::uint64_t* counts) {
  const int shift = 64 - KeyBucketBits - bits;
  if (bits == 0) {
    for_keys(part, rowOffset, units, from, to, [counts, shift](std::uint64_t key) {
      if (key != KeyNone) ++counts[key >> shift];
    });
    return;
  }
  for_keys(part, rowOffset, units, from, to, [=](std::uint64_t key) {
    if (key != KeyNone && key >> (64 - bits) == prefix) ++counts[(key >> shift) & (KeyBuckets - 1)];
  });
}

KeyCount count_rows(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                    std::uint64_t key, int from, int to) {
  KeyCount count;
  for_keys(part, rowOffset, units, from, to, [&count, key](std::uint64_t k) {
    if (k == KeyNone) return;
    count.below += k < key;
    count.equal += k == key;
  });
  return count;
}

// The scratch of keyed_apply: the stream start of every unit column and the cells chosen in a
// row.
struct ApplyScratch {
  std::uint64_t* starts = nullptr;
  Instance** chosen = nullptr;
  AttributeType* types = nullptr;
  ~ApplyScratch() {
    mem_free(starts);
    mem_free(chosen);
    mem_free(types);
  }
  bool init(const KeyedUnits* units, int n) {
    std::size_t columns = 0;
    for (int s = 0; s < n; ++s) columns += static_cast<std::size_t>(units[s].columnCount);
    starts = mem_alloc_slots<std::uint64_t>(columns);
    chosen = mem_alloc_slots<Instance*>(columns);
    types = mem_alloc_slots<AttributeType>(columns);
    if (!starts || !chosen || !types) return false;
    std::size_t i = 0;
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < units[s].columnCount; ++c, ++i)
        starts[i] = key_start(units[s].seed, units[s].unit == KeyUnit::Rows
                                                 ? units[s].stream
                                                 : static_cast<std::uint64_t>(units[s].columns[c]));
    return true;
  }
};

// keyed_apply on rows [from, to) with scratch made for the selections; ties[s] counts down.
std::uint64_t apply_rows(Table* part, std::uint64_t rowOffset, const KeyedUnits* units,
                         const KeyThreshold* thresholds, int n, const ApplyScratch& scratch,
                         int from, int to, std::uint64_t* ties, std::uint64_t* set) {
  const AttributeSet* attset = part->set;
  std::uint64_t nulled = 0;
  for (int r = from; r < to; ++r) {
    Instance* values = part->tuples[r]->values;
    const std::uint64_t row = rowOffset + static_cast<std::uint64_t>(r);
    std::size_t chosen = 0, i = 0;
    // Whether selection s takes a unit of this key: below the threshold, or one of its ties.
    const auto take = [&](int s, std::uint64_t key) {
      if (key < thresholds[s].key) return true;
      if (key != thresholds[s].key || ties[s] == 0) return false;
      --ties[s];
      return true;
    };
    const auto choose = [&](int k) {
      scratch.types[chosen] = attset->attributes[k]->type;
      scratch.chosen[chosen++] = &values[k];
    };
    for (int s = 0; s < n; ++s) {
      const KeyedUnits& u = units[s];
      const std::size_t first = i;
      i += static_cast<std::size_t>(u.columnCount);
      const double w = row_weight(attset, values, u);
      if (w <= 0) continue;
      if (u.unit == KeyUnit::Rows) {
        if (!row_open(attset, values, u) ||
            !take(s, unit_key(u, key_raw(scratch.starts[first], row), w)))
          continue;
        if (set) ++set[s];
        for (int c = 0; c < u.columnCount; ++c) choose(u.columns[c]);
        continue;
      }
      for (int c = 0; c < u.columnCount; ++c) {
        const int k = u.columns[c];
        if (is_null(attset->attributes[k], values[k]) ||
            !take(s, unit_key(u, key_raw(scratch.starts[first + static_cast<std::size_t>(c)], row),
                              w)))
          continue;
        if (set) ++set[s];
        choose(k);
      }
    }
    for (std::size_t j = 0; j < chosen; ++j) {
      Instance& v = *scratch.chosen[j];
      if (att_isnull(scratch.types[j], v)) continue;
      v = att_null(scratch.types[j]);
      ++nulled;
    }
  }
  return nulled;
}

// The row ranges of a parallel pass: pieces of about equal size, at most threads of them.
struct Pieces {
  int count;
  int rows;
  int from(int k) const { return static_cast<int>(static_cast<long>(rows) * k / count); }
  int to(int k) const { return from(k + 1); }
};
Pieces pieces_of(const Table* table, int threads) {
  constexpr int kMinRows = 1 << 14;
  int count = std::min(threads, table->count / kMinRows);
  return {std::max(count, 1), table->count};
}

}  // namespace

std::uint64_t key_weighted(std::uint64_t raw, double weight) {
  if (!(weight > 0)) return KeyNone;
  const double u = (static_cast<double>(raw >> 11) + 0.5) * kUnitStep;
  const double e = -std::log(u) / weight;
  if (!(e > 0) || !std::isfinite(e)) return KeyNone;
  return std::bit_cast<std::uint64_t>(e);
}

void keyed_search_start(KeySearch* search, std::uint64_t z) {
  *search = KeySearch{};
  search->need = z;
  search->done = z == 0;  // threshold {0, 0}: nothing below it
}

int keyed_search_step(KeySearch* search, const std::uint64_t* counts) {
  if (search->done) return 0;
  if (search->bits == 0) {
    std::uint64_t total = 0;
    for (std::size_t b = 0; b < KeyBuckets; ++b) total += counts[b];
    search->eligible = total;
    if (total < search->need) return KeyTooFew;
  }
  std::uint64_t before = 0;
  std::size_t b = 0;
  while (b < KeyBuckets && before + counts[b] < search->need) before += counts[b++];
  if (b == KeyBuckets) return KeyTooFew;  // counts that do not add up to the round before
  search->need -= before;
  const std::uint64_t full = search->prefix << KeyBucketBits | b;
  const int bits = search->bits + KeyBucketBits;
  const bool whole = counts[b] == search->need;  // the bucket is taken entirely
  if (bits == 64) {
    // A key of its own: KeyNone is never counted, so full + 1 does not wrap.
    search->threshold = whole ? KeyThreshold{full + 1, 0} : KeyThreshold{full, search->need};
    search->done = true;
  } else if (whole && full != (std::uint64_t{1} << bits) - 1) {
    search->threshold = KeyThreshold{(full + 1) << (64 - bits), 0};
    search->done = true;
  } else {
    search->prefix = full;
    search->bits = bits;
  }
  return 0;
}

void keyed_histogram(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                     std::uint64_t prefix, int bits, std::uint64_t* counts) {
  histogram_rows(part, rowOffset, units, prefix, bits, 0, part->count, counts);
}

KeyCount keyed_count(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                     std::uint64_t key) {
  return count_rows(part, rowOffset, units, key, 0, part->count);
}

std::uint64_t keyed_key(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                        int row, int column) {
  const AttributeSet* set = part->set;
  const Instance* values = part->tuples[row]->values;
  const double w = row_weight(set, values, units);
  const std::uint64_t r = rowOffset + static_cast<std::uint64_t>(row);
  if (units.unit == KeyUnit::Rows) {
    if (w <= 0 || !row_open(set, values, units)) return KeyNone;
    return unit_key(units, key_raw(key_start(units.seed, units.stream), r), w);
  }
  if (w <= 0 || is_null(set->attributes[column], values[column])) return KeyNone;
  return unit_key(units, key_raw(key_start(units.seed, static_cast<std::uint64_t>(column)), r), w);
}

std::int64_t keyed_apply(Table* part, std::uint64_t rowOffset, const KeyedUnits* units,
                         const KeyThreshold* thresholds, int n, std::uint64_t* set) {
  ApplyScratch scratch;
  std::uint64_t* ties = mem_alloc_slots<std::uint64_t>(n);
  if (!ties || !scratch.init(units, n)) {
    mem_free(ties);
    return -1;
  }
  for (int s = 0; s < n; ++s) {
    ties[s] = thresholds[s].ties;
    if (set) set[s] = 0;
  }
  const std::uint64_t nulled =
      apply_rows(part, rowOffset, units, thresholds, n, scratch, 0, part->count, ties, set);
  mem_free(ties);
  return static_cast<std::int64_t>(nulled);
}

std::int64_t keyed_select(Table* table, const KeyedUnits* units, const std::uint64_t* z, int n,
                          int threads, std::uint64_t* eligible, std::uint64_t* set, int* failed) {
  if (threads < 1) threads = thr_count();
  const Pieces pieces = pieces_of(table, threads);
  const auto p = static_cast<std::size_t>(pieces.count);
  // Per selection: its threshold; per piece and selection: the ties it takes.
  KeyThreshold* thresholds = mem_alloc_slots<KeyThreshold>(n);
  std::uint64_t* counts = mem_alloc_n<std::uint64_t>(p * KeyBuckets);
  std::uint64_t* ties = mem_alloc_slots<std::uint64_t>(p * static_cast<std::size_t>(n));
  std::uint64_t* pieceSet = mem_alloc_slots<std::uint64_t>(p * static_cast<std::size_t>(n));
  ApplyScratch* scratch = mem_alloc_n<ApplyScratch>(p);
  const auto release = [&](std::int64_t result) {
    if (scratch)
      for (std::size_t k = 0; k < p; ++k) scratch[k].~ApplyScratch();
    mem_free(scratch);
    mem_free(thresholds);
    mem_free(counts);
    mem_free(ties);
    mem_free(pieceSet);
    return result;
  };
  if (scratch)
    for (std::size_t k = 0; k < p; ++k) new (&scratch[k]) ApplyScratch();
  if (!thresholds || !counts || !ties || !pieceSet || !scratch) return release(-1);
  for (std::size_t k = 0; k < p; ++k)
    if (!scratch[k].init(units, n)) return release(-1);

  for (int s = 0; s < n; ++s) {
    KeySearch search;
    keyed_search_start(&search, z[s]);
    while (!search.done) {
      thr_for(pieces.count, threads, [&](int k) {
        std::uint64_t* c = counts + static_cast<std::size_t>(k) * KeyBuckets;
        std::fill(c, c + KeyBuckets, 0);
        histogram_rows(table, 0, units[s], search.prefix, search.bits, pieces.from(k), pieces.to(k),
                       c);
      });
      for (std::size_t k = 1; k < p; ++k)
        for (std::size_t b = 0; b < KeyBuckets; ++b) counts[b] += counts[k * KeyBuckets + b];
      if (keyed_search_step(&search, counts) != 0) {
        if (eligible) eligible[s] = search.eligible;
        if (failed) *failed = s;
        return release(KeyTooFew);
      }
    }
    if (eligible) eligible[s] = search.eligible;
    thresholds[s] = search.threshold;
    // The ties go to the pieces in row order.
    std::uint64_t left = search.threshold.ties;
    for (std::size_t k = 0; k < p; ++k)
      ties[k * static_cast<std::size_t>(n) + static_cast<std::size_t>(s)] = 0;
    if (left == 0) continue;
    KeyCount* equal = reinterpret_cast<KeyCount*>(counts);  // p entries fit in the counts
    thr_for(pieces.count, threads, [&](int k) {
      equal[k] = count_rows(table, 0, units[s], search.threshold.key, pieces.from(k), pieces.to(k));
    });
    for (std::size_t k = 0; k < p; ++k) {
      const std::uint64_t take = std::min(left, equal[k].equal);
      ties[k * static_cast<std::size_t>(n) + static_cast<std::size_t>(s)] = take;
      left -= take;
    }
  }

  std::int64_t nulled = 0;
  std::uint64_t* pieceNulled = counts;  // p entries
  std::fill(pieceSet, pieceSet + p * static_cast<std::size_t>(n), 0);
  thr_for(pieces.count, threads, [&](int k) {
    const auto at = static_cast<std::size_t>(k) * static_cast<std::size_t>(n);
    pieceNulled[k] = apply_rows(table, 0, units, thresholds, n, scratch[k], pieces.from(k),
                                pieces.to(k), ties + at, pieceSet + at);
  });
  for (std::size_t k = 0; k < p; ++k) nulled += static_cast<std::int64_t>(pieceNulled[k]);
  if (set) {
    for (int s = 0; s < n; ++s) {
      set[s] = 0;
      for (std::size_t k = 0; k < p; ++k)
        set[s] += pieceSet[k * static_cast<std::size_t>(n) + static_cast<std::size_t>(s)];
    }
  }
  return release(nulled);
}

}  // namespace tabkit
