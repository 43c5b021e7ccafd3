// resample: the whole-number row counts of tab_resample.

#include "table/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "table/table_impl.h"
#include "util/keys.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

using Wide = RspSum;  // exact products and sums of scaled weights

// Tuples per task of the parallel passes, and the most per-piece class sums kept at once (more
// classes make the pieces larger).
constexpr std::int64_t kPiece = 1 << 14;
constexpr std::int64_t kPieceSums = std::int64_t{1} << 20;

// Scaled weights stay below 2^kBits.
constexpr int kBits = 40;

// u in (0, 1) of position from the mixed seed base: the position-th output of a counter-based
// generator (53 bits, centred in its interval so that it is never 0 nor 1).
double uniform_at(std::uint64_t base, std::int64_t position) {
  return key_unit(key_raw(base, static_cast<std::uint64_t>(position)));
}

// A tuple that competes for one more row of its class: 12 bytes instead of 16 with padding,
// for there is one per tuple of a class whose share is not whole.
struct [[gnu::packed]] Candidate {
  double key;
  std::int32_t position;
};

// A tuple's class (-1: it gives no rows) and weight, kept in its slot of the counts from the
// first pass until the rounded-down count replaces them.
struct ClassWeight {
  std::int32_t c;
  float w;
};

inline std::int64_t pack_tuple(std::int32_t c, float w) {
  const std::uint64_t high = static_cast<std::uint32_t>(c);
  return static_cast<std::int64_t>(high << 32 | std::bit_cast<std::uint32_t>(w));
}

inline ClassWeight unpack_tuple(std::int64_t x) {
  const auto u = static_cast<std::uint64_t>(x);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(u >> 32)),
          std::bit_cast<float>(static_cast<std::uint32_t>(u))};
}

// Per class: what the passes gather.
// (Its shift, sum A_c of scaled weights and target T_c are arrays of their own, as rsp_targets
// takes them.)
struct ClassState {
  float largest;            // largest weight
  bool whole;               // all weights whole numbers
  std::int64_t floors;      // sum of the rounded-down counts
  std::int64_t candidates;  // tuples with a non-zero remainder
  std::int64_t first;       // their first slot in the candidate array
};

// What one piece of tuples gathers per class for steps 1 and 2.
struct PieceClass {
  Wide sum;
  float largest;
  bool whole;
};

// The target total S of step 2 from the class sums.
double target_total(int k, const Wide* sums, const int* shifts, double rowSum) {
  if (k <= 0) return 0;
  double lightest = 0, heaviest = 0, all = 0;
  for (int c = 0; c < k; ++c) {
    const double w = std::ldexp(static_cast<double>(sums[c]), -shifts[c]);
    lightest = c == 0 ? w : std::min(lightest, w);
    heaviest = std::max(heaviest, w);
    all += w;
  }
  // Lower and raise take the class weight as a whole number of rows, so that every class of
  // equal frequency gets the same number.
  const auto whole = [](double x) { return std::floor(x + 0.5); };
  return rowSum <= -2   ? whole(lightest) * k
         : rowSum <= -1 ? whole(heaviest) * k
         : rowSum > 0   ? rowSum
                        : whole(all);
}

// A positive rowSum must be a whole number of rows within the limit.
bool valid_row_sum(double rowSum) {
  return !(rowSum > 0 &&
           (std::floor(rowSum) != rowSum || rowSum > static_cast<double>(ResampleMaxRows)));
}

// The class targets: total split equally or by frequencies, made whole by the largest
// remainder (equal remainders: the lower class first); a class of weight 0 gets none.
// remainder, order: k entries of scratch.
void split_total(int k, const double* frequencies, std::int64_t total, const Wide* sums,
                 std::int64_t* targets, double* remainder, int* order) {
  if (k <= 0) return;
  if (!frequencies) {
    for (int c = 0; c < k; ++c) targets[c] = total / k + (c < total % k ? 1 : 0);
  } else {
    double f = 0;
    for (int c = k; --c >= 0;) f += frequencies[c];
    std::int64_t given = 0;
    for (int c = 0; c < k; ++c) {
      const double quota = f > 0 ? static_cast<double>(total) * (frequencies[c] / f) : 0;
      const double whole = std::floor(quota);
      targets[c] = static_cast<std::int64_t>(whole);
      remainder[c] = quota - whole;
      given += targets[c];
      order[c] = c;
    }
    if (f > 0) {
      std::stable_sort(order, order + k,
                       [remainder](int a, int b) { return remainder[a] > remainder[b]; });
      // Rounding of the quotas may leave the sum off by a few either way.
      for (int i = 0; given < total; i = (i + 1) % k, ++given) ++targets[order[i]];
      for (int i = k - 1; given > total; i = (i + k - 1) % k)
        if (targets[order[i]] > 0) --targets[order[i]], --given;
    }
  }
  for (int c = 0; c < k; ++c)
    if (sums[c] == 0) targets[c] = 0;
}

// Steps 2 and 3 with the caller's scratch (remainder, order: k entries each).
std::int64_t targets_of(int k, const Wide* sums, const int* shifts, const double* frequencies,
                        double rowSum, std::int64_t* targets, double* remainder, int* order) {
  if (!valid_row_sum(rowSum)) return ResampleInvalidTarget;
  const double total = target_total(k, sums, shifts, rowSum);
  if (total > static_cast<double>(ResampleMaxRows)) return ResampleInvalidTarget;
  split_total(k, frequencies, static_cast<std::int64_t>(total), sums, targets, remainder, order);
  std::int64_t rows = 0;
  for (int c = 0; c < k; ++c) rows += targets[c];
  return rows;
}

}  // namespace

int rsp_shift(float largest, bool whole) {
  int exponent = 0;
  std::frexp(static_cast<double>(largest), &exponent);
  const bool plain = whole && largest < 0x1p40f;
  return plain || largest == 0 ? 0 : kBits - exponent;
}

std::uint64_t rsp_scaled(float w, int shift) {
  const double d = static_cast<double>(w);
  return static_cast<std::uint64_t>(shift == 0 ? d : std::ldexp(d, shift));
}

void rsp_divide(std::uint64_t a, std::int64_t t, Wide sum, std::uint64_t* q, Wide* rem) {
  const Wide p = static_cast<Wide>(a) * static_cast<std::uint64_t>(t);
  if ((p >> 64) == 0 && (sum >> 64) == 0) {  // 64-bit division where it fits: much faster
    const auto p64 = static_cast<std::uint64_t>(p), s64 = static_cast<std::uint64_t>(sum);
    *q = p64 / s64;
    *rem = p64 % s64;
  } else {
    *q = static_cast<std::uint64_t>(p / sum);
    *rem = p % sum;
  }
}

std::int64_t rsp_targets(int k, const RspSum* sums, const int* shifts, const double* frequencies,
                         double rowSum, std::int64_t* targets) {
  const auto nk = static_cast<std::size_t>(k > 0 ? k : 0);
  auto* remainder = mem_alloc_slots<double>(nk);
  auto* order = mem_alloc_slots<int>(nk);
  std::int64_t r = -1;
  if (remainder && order)
    r = targets_of(k, sums, shifts, frequencies, rowSum, targets, remainder, order);
  mem_free(remainder);
  mem_free(order);
  return r;
}

double rsp_uniform(std::uint64_t seed, std::int64_t position) {
  return uniform_at(key_mix(seed), position);
}

double rsp_key(std::uint64_t seed, std::int64_t position, double remainder) {
  return std::log(rsp_uniform(seed, position)) / remainder;
}

std::int64_t tab_resample(const Table* table, const std::int32_t* classes, int column, int k,
                          const double* frequencies, double rowSum, std::uint64_t seed,
                          std::int64_t* counts, std::int64_t* targets, int threads) {
  if (!valid_row_sum(rowSum)) return ResampleInvalidTarget;
  const std::int64_t n = table->count;
  const auto nk = static_cast<std::size_t>(k > 0 ? k : 0);
  const std::int64_t pieceSize =
      std::max(kPiece, n * static_cast<std::int64_t>(nk) / kPieceSums + 1);
  const std::int64_t pieces = (n + pieceSize - 1) / pieceSize;
  const auto np = static_cast<std::size_t>(pieces);
  auto* cls = mem_alloc_slots<ClassState>(nk);
  auto* shift = mem_alloc_slots<int>(nk);
  auto* sum = mem_alloc_slots<Wide>(nk);
  auto* target = mem_alloc_slots<std::int64_t>(nk);
  auto* remainder = mem_alloc_slots<double>(nk);
  auto* order = mem_alloc_slots<int>(nk);
  // Per piece and class: the sum of the rounded-down counts and the number of candidates,
  // later the next free candidate slot.
  auto* pieceFloors = mem_alloc_slots<std::int64_t>(np * nk);
  auto* pieceCandidates = mem_alloc_slots<std::int64_t>(np * nk);
  auto* pieceClasses = mem_alloc_slots<PieceClass>(np * nk);
  Candidate* candidates = nullptr;
  auto release = [&] {
    mem_free(cls);
    mem_free(shift);
    mem_free(sum);
    mem_free(target);
    mem_free(remainder);
    mem_free(order);
    mem_free(pieceFloors);
    mem_free(pieceCandidates);
    mem_free(pieceClasses);
    mem_free(candidates);
  };
  if (!cls || !shift || !sum || !target || !remainder || !order || !pieceFloors ||
      !pieceCandidates || !pieceClasses) {
    release();
    return -1;
  }
  threads = n > kPiece ? thr_count(threads) : 1;
  Tuple* const* tuples = table->tuples;

  // The class of tuple i if it gives rows (else -1), and its weight in w.
  const auto class_of = [&](std::int64_t i, float* w) {
    const Tuple* t = tuples[i];
    const std::int32_t c = classes ? classes[i] : t->values[column].n;
    *w = t->weight;
    return rsp_gives_rows(c, *w) ? c : -1;
  };
  // The class and weight of every tuple in its slot of the counts, and per piece and class the
  // largest weight and whether all are whole (step 1).
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    PieceClass* own = pieceClasses + static_cast<std::size_t>(piece) * nk;
    for (std::size_t c = 0; c < nk; ++c) own[c] = PieceClass{0, 0, true};
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      table_detail::prefetch_ahead(tuples, static_cast<int>(i), static_cast<int>(n));
      float w;
      const std::int32_t c = class_of(i, &w);
      counts[i] = pack_tuple(c, w);
      if (c < 0) continue;
      if (w > own[c].largest) own[c].largest = w;
      if (w != std::floor(w)) own[c].whole = false;
    }
  });
  // Step 1: the largest weight and wholeness of each class, then its scale.
  for (std::size_t c = 0; c < nk; ++c) {
    cls[c] = ClassState{0, true, 0, 0, 0};
    sum[c] = 0;
    for (std::size_t p = 0; p < np; ++p) {
      cls[c].largest = std::max(cls[c].largest, pieceClasses[p * nk + c].largest);
      cls[c].whole = cls[c].whole && pieceClasses[p * nk + c].whole;
    }
    shift[c] = rsp_shift(cls[c].largest, cls[c].whole);
  }
  // Step 2: the class sums (per piece, then added); with step 3 the targets.
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    PieceClass* own = pieceClasses + static_cast<std::size_t>(piece) * nk;
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      const auto [c, w] = unpack_tuple(counts[i]);
      if (c >= 0) own[c].sum += rsp_scaled(w, shift[c]);
    }
  });
  for (std::size_t c = 0; c < nk; ++c)
    for (std::size_t p = 0; p < np; ++p) sum[c] += pieceClasses[p * nk + c].sum;
  const std::int64_t rows =
      targets_of(k, sum, shift, frequencies, rowSum, target, remainder, order);
  if (rows < 0) {
    release();
    return rows;
  }

  // Step 4: the rounded-down counts, and per piece and class their sums and candidates.
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    std::int64_t* floors = pieceFloors + static_cast<std::size_t>(piece) * nk;
    std::int64_t* cands = pieceCandidates + static_cast<std::size_t>(piece) * nk;
    std::memset(floors, 0, nk * sizeof(std::int64_t));
    std::memset(cands, 0, nk * sizeof(std::int64_t));
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      const auto [c, w] = unpack_tuple(counts[i]);
      if (c < 0) {
        counts[i] = 0;
        continue;
      }
      std::uint64_t q;
      Wide rem;
      rsp_divide(rsp_scaled(w, shift[c]), target[c], sum[c], &q, &rem);
      counts[i] = static_cast<std::int64_t>(q);
      floors[c] += static_cast<std::int64_t>(q);
      if (rem != 0) ++cands[c];
    }
  });
  std::int64_t slots = 0;
  for (std::size_t c = 0; c < nk; ++c) {
    cls[c].first = slots;
    for (std::size_t p = 0; p < np; ++p) {
      cls[c].floors += pieceFloors[p * nk + c];
      const std::int64_t m = pieceCandidates[p * nk + c];
      pieceCandidates[p * nk + c] = slots;  // the piece's first slot in the class
      slots += m;
      cls[c].candidates += m;
    }
  }
  candidates = mem_alloc_slots<Candidate>(slots);
  if (!candidates) {
    release();
    return -1;
  }
  const std::uint64_t base = key_mix(seed);
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    std::int64_t* next = pieceCandidates + static_cast<std::size_t>(piece) * nk;
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      table_detail::prefetch_ahead(tuples, static_cast<int>(i), static_cast<int>(n));
      float w;
      const std::int32_t c = class_of(i, &w);
      if (c < 0) continue;
      std::uint64_t q;
      Wide rem;
      rsp_divide(rsp_scaled(w, shift[c]), target[c], sum[c], &q, &rem);
      if (rem == 0) continue;
      candidates[next[c]++] = {std::log(uniform_at(base, i)) / rsp_remainder(rem, sum[c]),
                               static_cast<std::int32_t>(i)};
    }
  });
  // The missing rows of each class go to its candidates of the largest keys.
  thr_for(k, threads, [&](int c) {
    const std::int64_t missing = target[c] - cls[c].floors;
    Candidate* first = candidates + cls[c].first;
    Candidate* end = first + cls[c].candidates;
    if (missing <= 0 || first == end) return;
    const auto before = [](const Candidate& a, const Candidate& b) {
      return a.key > b.key || (a.key == b.key && a.position < b.position);
    };
    if (missing < end - first) std::nth_element(first, first + missing, end, before);
    for (Candidate* p = first; p < first + missing; ++p) ++counts[p->position];
  });
  if (targets) std::copy(target, target + nk, targets);
  release();
  return rows;
}

}  // namespace tabkit
