// keyed_selection: the keys of cells and rows, the search of the threshold of the z smallest
// keys by rounds of counts, and nulling the units below a threshold.

#include "holepunch/keyed_selection.h"

#include <algorithm>
#include <atomic>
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

bool is_null(const Attribute* att, Instance v) { return att_isnull(att->type, v); }

// The weight of a row for the units: 1 without a driver. *slot receives where the weight comes
// from (the value identifier, or the index in units.values), -1 if from nowhere.
double row_weight(const AttributeSet* set, const Instance* values, const KeyedUnits& units,
                  int* slot) {
  *slot = -1;
  if (units.driver < 0) return 1;
  const Attribute* att = set->attributes[units.driver];
  const Instance v = values[units.driver];
  if (is_null(att, v)) return 0;
  if (att->type != AttributeType::Integer && att->type != AttributeType::Real) {
    if (v.n >= units.valueCount) return 0;
    *slot = v.n;
    return units.weights[v.n];
  }
  const double x =
      att->type == AttributeType::Real ? static_cast<double>(v.f) : static_cast<double>(v.n);
  const double* end = units.values + units.valueCount;
  const double* at = std::lower_bound(units.values, end, x);
  if (at == end || *at != x) return 0;
  *slot = static_cast<int>(at - units.values);
  return units.weights[*slot];
}
double row_weight(const AttributeSet* set, const Instance* values, const KeyedUnits& units) {
  int slot;
  return row_weight(set, values, units, &slot);
}

// The uniform number in (0, 1) of a raw key.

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
// eligible. Cells go by blocks of rows, column by column within a block: each column's stream
// start is made once per block, and the block's tuples stay in the cache for all columns.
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
  constexpr int kBlock = 256;
  for (int block = from; block < to; block += kBlock) {
    const int end = std::min(to, block + kBlock);
    for (int c = 0; c < units.columnCount; ++c) {
      const int k = units.columns[c];
      const Attribute* att = set->attributes[k];
      const std::uint64_t start = key_start(units.seed, static_cast<std::uint64_t>(k));
      for (int r = block; r < end; ++r) {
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

// Calls f(s, c, raw, slot, w) for every eligible unit of the n selections in a row (c: the
// unit's index among the columns of selection s, 0 for a row; raw its raw key, slot and w where
// its weight comes from and the weight), selections in order, columns ascending. The unit's key
// is unit_key(units[s], raw, w).
template <class F>
void for_row_units(const AttributeSet* set, const Instance* values, std::uint64_t row,
                   const KeyedUnits* units, int n, const std::uint64_t* starts, F&& f) {
  for (int s = 0; s < n; ++s) {
    const KeyedUnits& u = units[s];
    const std::uint64_t* start = starts;
    starts += u.columnCount;
    int slot;
    const double w = row_weight(set, values, u, &slot);
    if (w <= 0) continue;
    if (u.unit == KeyUnit::Rows) {
      if (row_open(set, values, u)) f(s, 0, key_raw(start[0], row), slot, w);
      continue;
    }
    for (int c = 0; c < u.columnCount; ++c) {
      const int k = u.columns[c];
      if (!is_null(set->attributes[k], values[k])) f(s, c, key_raw(start[c], row), slot, w);
    }
  }
}

// Where the weighted keys of a selection lie against a key K without computing them: per weight
// slot the cut exp(-e w) of the uniform number u (e the value of K), since a key is below K
// exactly where u > exp(-e w). u beyond the cut by a relative 1e-9, far more than the rounding
// of log and division, decides; nearer the key itself is computed. Without a table (unweighted
// keys, too many slots) every key is computed.
struct Cuts {
  double* cut = nullptr;
  Cuts() = default;
  Cuts(const Cuts&) = delete;
  Cuts& operator=(const Cuts&) = delete;
  ~Cuts() { mem_free(cut); }
  // False if memory is exhausted.
  bool init(const KeyedUnits& u, std::uint64_t key) {
    mem_free(cut);
    cut = nullptr;
    if (u.driver < 0 || u.valueCount > (1 << 20)) return true;
    cut = mem_alloc_slots<double>(u.valueCount);
    if (!cut) return false;
    const double e = std::bit_cast<double>(key);
    for (int i = 0; i < u.valueCount; ++i)
      cut[i] = key == KeyNone ? 0 : key == 0 ? 2 : std::exp(-e * u.weights[i]);
    return true;
  }
  // -1: the key is below K, +1: above K, 0: not known without the key.
  int side(std::uint64_t raw, int slot) const {
    if (!cut || slot < 0) return 0;
    const double u = key_unit(raw), c = cut[slot];
    return u > c * (1 + 1e-9) ? -1 : u < c * (1 - 1e-9) ? 1 : 0;
  }
};

// keyed_apply on rows [from, to) with scratch made for the selections and the cuts of their
// thresholds; ties[s] counts down.
std::uint64_t apply_rows(Table* part, std::uint64_t rowOffset, const KeyedUnits* units,
                         const KeyThreshold* thresholds, const Cuts* cuts, int n,
                         const ApplyScratch& scratch, int from, int to, std::uint64_t* ties,
                         std::uint64_t* set) {
  const AttributeSet* attset = part->set;
  std::uint64_t nulled = 0;
  for (int r = from; r < to; ++r) {
    Instance* values = part->tuples[r]->values;
    std::size_t chosen = 0;
    const auto choose = [&](int k) {
      scratch.types[chosen] = attset->attributes[k]->type;
      scratch.chosen[chosen++] = &values[k];
    };
    // A unit is taken below its threshold, or as one of the threshold's ties.
    for_row_units(attset, values, rowOffset + static_cast<std::uint64_t>(r), units, n,
                  scratch.starts, [&](int s, int c, std::uint64_t raw, int slot, double w) {
                    const int side = cuts ? cuts[s].side(raw, slot) : 0;
                    if (side > 0) return;
                    if (side == 0) {
                      const std::uint64_t key = unit_key(units[s], raw, w);
                      if (key >= thresholds[s].key) {
                        if (key != thresholds[s].key || ties[s] == 0) return;
                        --ties[s];
                      }
                    }
                    if (set) ++set[s];
                    const KeyedUnits& u = units[s];
                    if (u.unit == KeyUnit::Cells) return choose(u.columns[c]);
                    for (int d = 0; d < u.columnCount; ++d) choose(u.columns[d]);
                  });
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
// Pieces start at multiples of 64 rows, so that the bits of their cells (row x columns + column)
// fill words of their own.
struct Pieces {
  int count;
  int rows;
  int from(int k) const {
    return k == count ? rows : static_cast<int>(static_cast<long>(rows) * k / count) & ~63;
  }
  int to(int k) const { return from(k + 1); }
};
Pieces pieces_of(const Table* table, int threads) {
  constexpr int kMinRows = 1 << 14;
  int count = std::min(threads, table->count / kMinRows);
  return {std::max(count, 1), table->count};
}

// A unit whose key lies in the window of its selection: its key and its position (global row x
// the selection's columns + the column's index among them), which orders ties.
struct Candidate {
  std::uint64_t key, pos;
  bool operator<(const Candidate& o) const { return key != o.key ? key < o.key : pos < o.pos; }
};

// What a piece of rows finds for a selection in the window pass.
struct PieceFinds {
  std::uint64_t below = 0;     // eligible keys below the window
  std::uint64_t eligible = 0;  // all eligible keys
  Candidate* found = nullptr;  // keys in the window, in position order
  std::size_t count = 0, capacity = 0;
  std::size_t cap = 0;  // more keys in the window than this: the window is too wide
  bool overflow = false;
  bool add(Candidate c) {
    if (count == cap) {
      overflow = true;
      return true;
    }
    if (count == capacity) {
      const std::size_t grown = capacity < 64 ? 64 : capacity * 2;
      Candidate* more = mem_realloc_n(found, grown);
      if (!more) return false;
      found = more;
      capacity = grown;
    }
    found[count++] = c;
    return true;
  }
};

// The keys [lo, hi) a selection collects in the window pass, estimated from a sample of rows so
// that its z-th smallest key lies inside them nearly always (else the rounds of counts decide).
struct Window {
  std::uint64_t lo = 0, hi = 0;
};

// The window of a selection of z units from the keys of evenly spaced rows (about 65,536 keys):
// the sample's keys around rank z x sampled / t, 8 standard deviations and 16 keys to either
// side.
// False if memory is exhausted.
bool estimate_window(const Table* table, const KeyedUnits& u, std::uint64_t z, Window* window) {
  const int t = table->count;
  const std::size_t perRow = u.unit == KeyUnit::Rows ? 1 : static_cast<std::size_t>(u.columnCount);
  const int stride =
      std::max(1, static_cast<int>(static_cast<double>(t) * static_cast<double>(perRow) / 65536));
  const int sampled = (t + stride - 1) / stride;
  std::uint64_t* keys = mem_alloc_slots<std::uint64_t>(static_cast<std::size_t>(sampled) * perRow);
  if (!keys) return false;
  std::size_t m = 0;
  for (int r = 0; r < t; r += stride)
    for_keys(table, 0, u, r, r + 1, [&](std::uint64_t key) {
      if (key != KeyNone) keys[m++] = key;
    });
  std::sort(keys, keys + m);
  const double j = static_cast<double>(z) * sampled / t;
  const double margin = 8 * std::sqrt(j) + 16;
  const double loRank = std::floor(j - margin), hiRank = std::ceil(j + margin);
  window->lo = loRank <= 0 || m == 0 ? 0 : keys[std::min(static_cast<std::size_t>(loRank), m - 1)];
  window->hi = hiRank >= static_cast<double>(m) ? KeyNone : keys[static_cast<std::size_t>(hiRank)];
  mem_free(keys);
  return true;
}

}  // namespace

std::uint64_t key_weighted(std::uint64_t raw, double weight) {
  if (!(weight > 0)) return KeyNone;
  const double e = -std::log(key_unit(raw)) / weight;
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
  const std::uint64_t nulled = apply_rows(part, rowOffset, units, thresholds, nullptr, n, scratch,
                                          0, part->count, ties, set);
  mem_free(ties);
  return static_cast<std::int64_t>(nulled);
}

std::int64_t keyed_select(Table* table, const KeyedUnits* units, const std::uint64_t* z, int n,
                          int threads, std::uint64_t* eligible, std::uint64_t* set, int* failed) {
  if (threads < 1) threads = thr_count();
  const Pieces pieces = pieces_of(table, threads);
  const auto p = static_cast<std::size_t>(pieces.count);
  const auto sn = static_cast<std::size_t>(n);
  // Per selection: its window and threshold; per piece and selection (at k n + s): what the piece
  // found, the ties it takes and the units it set; per piece: its scratch.
  Window* windows = mem_alloc_slots<Window>(sn);
  KeyThreshold* thresholds = mem_alloc_slots<KeyThreshold>(sn);
  PieceFinds* finds = mem_alloc_slots<PieceFinds>(p * sn);
  std::uint64_t* ties = mem_alloc_slots<std::uint64_t>(p * sn);
  std::uint64_t* pieceSet = mem_alloc_slots<std::uint64_t>(p * sn);
  std::uint64_t* pieceNulled = mem_alloc_slots<std::uint64_t>(p);
  // Per selection: whether its z-th key fell into its window (else the rounds of counts decide),
  // and the units below the window.
  bool* inside = mem_alloc_slots<bool>(sn);
  // The cells chosen below the windows and then up to the thresholds, a bit per cell of the table
  // (row x columns + column): the cells to null when every z-th key fell into its window.
  const auto width = static_cast<std::size_t>(table->set->count);
  const std::size_t words = static_cast<std::size_t>(table->count) * width / 64 + 1;
  std::uint64_t* bits = mem_alloc_n<std::uint64_t>(words);
  std::uint64_t* belowAll = mem_alloc_slots<std::uint64_t>(sn);
  ApplyScratch* scratch = mem_alloc_n<ApplyScratch>(p);
  // Per selection: the cuts of its window's ends, later of its threshold (at 2 s and 2 s + 1).
  Cuts* cuts = mem_alloc_n<Cuts>(2 * sn);
  std::uint64_t* counts = nullptr;  // the rounds of counts, where a window misses
  if (scratch)
    for (std::size_t k = 0; k < p; ++k) new (&scratch[k]) ApplyScratch();
  if (finds)
    for (std::size_t i = 0; i < p * sn; ++i) new (&finds[i]) PieceFinds();
  if (cuts)
    for (std::size_t i = 0; i < 2 * sn; ++i) new (&cuts[i]) Cuts();
  const auto release = [&](std::int64_t result) {
    if (scratch)
      for (std::size_t k = 0; k < p; ++k) scratch[k].~ApplyScratch();
    if (finds)
      for (std::size_t i = 0; i < p * sn; ++i) mem_free(finds[i].found);
    if (cuts)
      for (std::size_t i = 0; i < 2 * sn; ++i) cuts[i].~Cuts();
    mem_free(cuts);
    mem_free(scratch);
    mem_free(windows);
    mem_free(thresholds);
    mem_free(finds);
    mem_free(ties);
    mem_free(pieceSet);
    mem_free(pieceNulled);
    mem_free(inside);
    mem_free(bits);
    mem_free(belowAll);
    mem_free(counts);
    return result;
  };
  if (!windows || !thresholds || !finds || !ties || !pieceSet || !pieceNulled || !inside || !bits ||
      !belowAll || !scratch || !cuts)
    return release(-1);
  for (std::size_t k = 0; k < p; ++k)
    if (!scratch[k].init(units, n)) return release(-1);
  // The windows from samples, a selection a task.
  std::atomic<bool> exhausted{false};
  thr_for(n, threads, [&](int s) {
    const auto i = static_cast<std::size_t>(s);
    windows[i] = Window{};
    if ((z[i] > 0 && !estimate_window(table, units[i], z[i], &windows[i])) ||
        !cuts[2 * i].init(units[i], windows[i].lo) ||
        !cuts[2 * i + 1].init(units[i], windows[i].hi))
      exhausted.store(true, std::memory_order_relaxed);
  });
  if (exhausted) return release(-1);

  // One pass over the rows: per piece and selection, the keys below the window (their cells
  // marked), the eligible keys and those in the window.
  const auto mark = [bits, width, units](int s, std::uint64_t row, int c) {
    const KeyedUnits& u = units[s];
    const int first = u.unit == KeyUnit::Cells ? c : 0;
    const int last = u.unit == KeyUnit::Cells ? c + 1 : u.columnCount;
    for (int d = first; d < last; ++d) {
      const std::uint64_t q = row * width + static_cast<std::uint64_t>(u.columns[d]);
      bits[q / 64] |= std::uint64_t{1} << (q % 64);
    }
  };
  thr_for(pieces.count, threads, [&](int k) {
    PieceFinds* mine = finds + static_cast<std::size_t>(k) * sn;
    const std::size_t from = static_cast<std::size_t>(pieces.from(k)) * width / 64;
    const std::size_t to =
        k + 1 == pieces.count ? words : static_cast<std::size_t>(pieces.to(k)) * width / 64;
    std::fill(bits + from, bits + to, 0);
    // A window holds about 2 x 8 sqrt(j) sample keys' worth of units; one with more than a 16th
    // of the piece's units is too wide (a sample unlike the table): such a selection is left to
    // the rounds of counts, so the window pass needs at most 1 byte per unit.
    for (std::size_t s = 0; s < sn; ++s) {
      const auto perRow =
          units[s].unit == KeyUnit::Rows ? 1u : static_cast<std::size_t>(units[s].columnCount);
      mine[s].cap = std::max<std::size_t>(
          4096, static_cast<std::size_t>(pieces.to(k) - pieces.from(k)) * perRow / 16);
    }
    for (int r = pieces.from(k); r < pieces.to(k) && !exhausted.load(std::memory_order_relaxed);
         ++r) {
      const auto row = static_cast<std::uint64_t>(r);
      for_row_units(table->set, table->tuples[r]->values, row, units, n,
                    scratch[static_cast<std::size_t>(k)].starts,
                    [&](int s, int c, std::uint64_t raw, int slot, double w) {
                      PieceFinds& f = mine[s];
                      ++f.eligible;
                      const int lo = cuts[2 * s].side(raw, slot);
                      if (lo < 0) {
                        ++f.below;
                        mark(s, row, c);
                        return;
                      }
                      if (lo > 0 && cuts[2 * s + 1].side(raw, slot) > 0) return;
                      const std::uint64_t key = unit_key(units[s], raw, w);
                      if (key < windows[s].lo) {
                        ++f.below;
                        mark(s, row, c);
                      } else if (key < windows[s].hi) {
                        const auto columns = static_cast<std::uint64_t>(units[s].columnCount);
                        if (!f.add({key, row * columns + static_cast<std::uint64_t>(c)}))
                          exhausted.store(true, std::memory_order_relaxed);
                      }
                    });
    }
  });
  if (exhausted) return release(-1);

  for (int s = 0; s < n; ++s) {
    const auto si = static_cast<std::size_t>(s);
    std::uint64_t below = 0, all = 0;
    std::size_t inWindow = 0;
    bool overflow = false;
    for (std::size_t k = 0; k < p; ++k) {
      const PieceFinds& f = finds[k * sn + si];
      below += f.below;
      all += f.eligible;
      inWindow += f.count;
      overflow |= f.overflow;
      ties[k * sn + si] = 0;
    }
    if (eligible) eligible[s] = z[s] > 0 ? all : 0;
    if (all < z[s]) {
      if (failed) *failed = s;
      return release(KeyTooFew);
    }
    thresholds[si] = KeyThreshold{};
    inside[si] = z[s] > 0 && !overflow && below < z[s] && z[s] <= below + inWindow;
    belowAll[si] = below;
  }
  // The selections whose z-th key is in the window, a selection a task: the window's units in
  // order up to the z-th (nth_element), and the ties among them.
  thr_for(n, threads, [&](int s) {
    const auto si = static_cast<std::size_t>(s);
    if (!inside[si]) return;
    std::size_t inWindow = 0;
    for (std::size_t k = 0; k < p; ++k) inWindow += finds[k * sn + si].count;
    Candidate* all = mem_alloc_n<Candidate>(inWindow);
    if (!all) {
      exhausted.store(true, std::memory_order_relaxed);
      return;
    }
    std::size_t at = 0;
    for (std::size_t k = 0; k < p; ++k) {
      const PieceFinds& f = finds[k * sn + si];
      std::copy(f.found, f.found + f.count, all + at);
      at += f.count;
    }
    Candidate* nth = all + (z[s] - belowAll[si] - 1);
    std::nth_element(all, nth, all + inWindow);
    const Candidate last = *nth;
    mem_free(all);
    std::uint64_t equal = 0;
    for (std::size_t k = 0; k < p; ++k) {
      const PieceFinds& f = finds[k * sn + si];
      for (std::size_t i = 0; i < f.count; ++i)
        if (f.found[i].key == last.key && f.found[i].pos <= last.pos) ++ties[k * sn + si], ++equal;
    }
    thresholds[si] = KeyThreshold{last.key, equal};
  });
  if (exhausted) return release(-1);
  for (int s = 0; s < n; ++s) {
    const auto si = static_cast<std::size_t>(s);
    if (z[s] == 0 || inside[si]) continue;
    // The window missed: the rounds of counts, as a caller with parts does them.
    if (!counts && !(counts = mem_alloc_n<std::uint64_t>(p * KeyBuckets))) return release(-1);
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
      if (keyed_search_step(&search, counts) != 0) return release(KeyTooFew);
    }
    thresholds[si] = search.threshold;
    std::uint64_t left = search.threshold.ties;
    for (std::size_t k = 0; k < p && left > 0; ++k) {
      const KeyCount count =
          count_rows(table, 0, units[s], search.threshold.key, pieces.from(static_cast<int>(k)),
                     pieces.to(static_cast<int>(k)));
      ties[k * sn + si] = std::min(left, count.equal);
      left -= ties[k * sn + si];
    }
  }

  bool allInside = true;
  for (std::size_t s = 0; s < sn; ++s) allInside &= z[s] == 0 || inside[s];
  if (allInside) {
    // The units of the windows up to the thresholds join the marked cells, which are all not
    // null: every bit is a cell that becomes null (a cell of two selections once).
    for (std::size_t s = 0; s < sn; ++s) {
      const auto columns = static_cast<std::uint64_t>(units[s].columnCount);
      for (std::size_t k = 0; k < p && z[s] > 0; ++k) {
        const PieceFinds& f = finds[k * sn + s];
        std::uint64_t left = ties[k * sn + s];
        for (std::size_t i = 0; i < f.count; ++i) {
          const Candidate& c = f.found[i];
          if (c.key > thresholds[s].key) continue;
          if (c.key == thresholds[s].key) {
            if (left == 0) continue;
            --left;
          }
          mark(static_cast<int>(s), c.pos / columns, static_cast<int>(c.pos % columns));
        }
      }
      if (set) set[s] = z[s];
    }
    constexpr std::size_t kWords = std::size_t{1} << 12;
    const int tasks = static_cast<int>((words + kWords - 1) / kWords);
    thr_for(tasks, threads, [&](int k) {
      const std::size_t from = static_cast<std::size_t>(k) * kWords;
      const std::size_t to = std::min(words, from + kWords);
      for (std::size_t w = from; w < to; ++w) {
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
          const std::size_t q = 64 * w + static_cast<std::size_t>(std::countr_zero(word));
          const int column = static_cast<int>(q % width);
          Instance& v = table->tuples[q / width]->values[column];
          v = att_null(table->set->attributes[column]->type);
        }
      }
    });
    std::int64_t nulled = 0;
    for (std::size_t w = 0; w < words; ++w) nulled += std::popcount(bits[w]);
    return release(nulled);
  }

  for (std::size_t s = 0; s < sn; ++s)
    if (!cuts[s].init(units[s], thresholds[s].key)) return release(-1);
  thr_for(pieces.count, threads, [&](int k) {
    const auto at = static_cast<std::size_t>(k) * sn;
    std::fill(pieceSet + at, pieceSet + at + sn, 0);
    pieceNulled[k] = apply_rows(table, 0, units, thresholds, cuts, n, scratch[k], pieces.from(k),
                                pieces.to(k), ties + at, pieceSet + at);
  });
  std::int64_t nulled = 0;
  for (std::size_t k = 0; k < p; ++k) nulled += static_cast<std::int64_t>(pieceNulled[k]);
  if (set) {
    for (std::size_t s = 0; s < sn; ++s) {
      set[s] = 0;
      for (std::size_t k = 0; k < p; ++k) set[s] += pieceSet[k * sn + s];
    }
  }
  return release(nulled);
}

}  // namespace tabkit
