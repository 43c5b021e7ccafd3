// resample: the whole-number row counts of tab_resample.

#include "table/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "table/table_impl.h"
#include "util/keys.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

__extension__ typedef unsigned __int128 Wide;  // exact products and sums of scaled weights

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

// A tuple that competes for one more row of its class.
struct Candidate {
  double key;
  std::int32_t position;
};

// Per class: what the passes gather.
struct ClassState {
  float largest;  // largest weight
  bool whole;     // all weights whole numbers
  int shift;      // the weights are scaled by 2^shift
  Wide sum;       // A_c, the sum of the scaled weights
  std::int64_t target;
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

// The scaled weight of w (> 0) in a class of that shift.
std::uint64_t scaled(float w, int shift) {
  const double d = static_cast<double>(w);
  return static_cast<std::uint64_t>(shift == 0 ? d : std::ldexp(d, shift));
}

// q = a * t / sum rounded down and the remainder (a * t mod sum), in 64 bits where they fit.
void divide(std::uint64_t a, std::int64_t t, Wide sum, std::uint64_t* q, Wide* rem) {
  const Wide p = static_cast<Wide>(a) * static_cast<std::uint64_t>(t);
  if ((p >> 64) == 0 && (sum >> 64) == 0) {
    const auto p64 = static_cast<std::uint64_t>(p), s64 = static_cast<std::uint64_t>(sum);
    *q = p64 / s64;
    *rem = p64 % s64;
  } else {
    *q = static_cast<std::uint64_t>(p / sum);
    *rem = p % sum;
  }
}

// The class targets: total split equally or by frequencies, made whole by the largest
// remainder (equal remainders: the lower class first). order: k ints of scratch.
void split_total(ClassState* cls, int k, const double* frequencies, std::int64_t total,
                 double* remainder, int* order) {
  if (k == 0) return;
  if (!frequencies) {
    for (int c = 0; c < k; ++c) cls[c].target = total / k + (c < total % k ? 1 : 0);
    return;
  }
  double f = 0;
  for (int c = k; --c >= 0;) f += frequencies[c];
  std::int64_t given = 0;
  for (int c = 0; c < k; ++c) {
    const double quota = f > 0 ? static_cast<double>(total) * (frequencies[c] / f) : 0;
    const double whole = std::floor(quota);
    cls[c].target = static_cast<std::int64_t>(whole);
    remainder[c] = quota - whole;
    given += cls[c].target;
    order[c] = c;
  }
  if (!(f > 0)) return;
  std::stable_sort(order, order + k,
                   [remainder](int a, int b) { return remainder[a] > remainder[b]; });
  // Rounding of the quotas may leave the sum off by a few either way.
  for (int i = 0; given < total; i = (i + 1) % k, ++given) ++cls[order[i]].target;
  for (int i = k - 1; given > total; i = (i + k - 1) % k)
    if (cls[order[i]].target > 0) --cls[order[i]].target, --given;
}

}  // namespace

double rsp_uniform(std::uint64_t seed, std::int64_t position) {
  return uniform_at(key_mix(seed), position);
}

double rsp_key(std::uint64_t seed, std::int64_t position, double remainder) {
  return std::log(rsp_uniform(seed, position)) / remainder;
}

std::int64_t tab_resample(const Table* table, const std::int32_t* classes, int column, int k,
                          const double* frequencies, double rowSum, std::uint64_t seed,
                          std::int64_t* counts, std::int64_t* targets, int threads) {
  if (rowSum > 0 && (std::floor(rowSum) != rowSum || rowSum > static_cast<double>(ResampleMaxRows)))
    return ResampleInvalidTarget;
  const std::int64_t n = table->count;
  const auto nk = static_cast<std::size_t>(k > 0 ? k : 0);
  const std::int64_t pieceSize =
      std::max(kPiece, n * static_cast<std::int64_t>(nk) / kPieceSums + 1);
  const std::int64_t pieces = (n + pieceSize - 1) / pieceSize;
  const auto np = static_cast<std::size_t>(pieces);
  auto* cls = mem_alloc_slots<ClassState>(nk);
  auto* remainder = mem_alloc_slots<double>(nk);
  auto* order = mem_alloc_slots<int>(nk);
  auto* tupleClass = mem_alloc_slots<std::int32_t>(n);
  auto* weight = mem_alloc_slots<float>(n);
  // Per piece and class: the sum of the rounded-down counts and the number of candidates,
  // later the next free candidate slot.
  auto* pieceFloors = mem_alloc_slots<std::int64_t>(np * nk);
  auto* pieceCandidates = mem_alloc_slots<std::int64_t>(np * nk);
  auto* pieceClasses = mem_alloc_slots<PieceClass>(np * nk);
  Candidate* candidates = nullptr;
  auto release = [&] {
    mem_free(cls);
    mem_free(remainder);
    mem_free(order);
    mem_free(tupleClass);
    mem_free(weight);
    mem_free(pieceFloors);
    mem_free(pieceCandidates);
    mem_free(pieceClasses);
    mem_free(candidates);
  };
  if (!cls || !remainder || !order || !tupleClass || !weight || !pieceFloors || !pieceCandidates ||
      !pieceClasses) {
    release();
    return -1;
  }
  threads = n > kPiece ? thr_count(threads) : 1;
  Tuple* const* tuples = table->tuples;

  // The class and weight of every tuple, dense (a tuple without rows gets class -1), and per
  // piece and class the largest weight and whether all are whole (step 1).
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    PieceClass* own = pieceClasses + static_cast<std::size_t>(piece) * nk;
    for (std::size_t c = 0; c < nk; ++c) own[c] = PieceClass{0, 0, true};
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      table_detail::prefetch_ahead(tuples, static_cast<int>(i), static_cast<int>(n));
      const Tuple* t = tuples[i];
      const std::int32_t c = classes ? classes[i] : t->values[column].n;
      const float w = t->weight;
      const bool rows = c >= 0 && w > 0 && std::isfinite(w);
      tupleClass[i] = rows ? c : -1;
      weight[i] = w;
      if (!rows) continue;
      if (w > own[c].largest) own[c].largest = w;
      if (w != std::floor(w)) own[c].whole = false;
    }
  });
  // Step 1: the largest weight and wholeness of each class, then its scale.
  for (std::size_t c = 0; c < nk; ++c) {
    cls[c] = ClassState{0, true, 0, 0, 0, 0, 0, 0};
    for (std::size_t p = 0; p < np; ++p) {
      cls[c].largest = std::max(cls[c].largest, pieceClasses[p * nk + c].largest);
      cls[c].whole = cls[c].whole && pieceClasses[p * nk + c].whole;
    }
    int exponent = 0;
    std::frexp(static_cast<double>(cls[c].largest), &exponent);
    const bool plain = cls[c].whole && cls[c].largest < 0x1p40f;
    cls[c].shift = plain || cls[c].largest == 0 ? 0 : kBits - exponent;
  }
  // Step 2: the class sums (per piece, then added) and the target total.
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    PieceClass* own = pieceClasses + static_cast<std::size_t>(piece) * nk;
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      const std::int32_t c = tupleClass[i];
      if (c >= 0) own[c].sum += scaled(weight[i], cls[c].shift);
    }
  });
  for (std::size_t c = 0; c < nk; ++c)
    for (std::size_t p = 0; p < np; ++p) cls[c].sum += pieceClasses[p * nk + c].sum;
  double total = 0;
  if (k > 0) {
    double lightest = 0, heaviest = 0, all = 0;
    for (int c = 0; c < k; ++c) {
      const double w = std::ldexp(static_cast<double>(cls[c].sum), -cls[c].shift);
      lightest = c == 0 ? w : std::min(lightest, w);
      heaviest = std::max(heaviest, w);
      all += w;
    }
    // Lower and raise take the class weight as a whole number of rows, so that every class of
    // equal frequency gets the same number.
    const auto whole = [](double x) { return std::floor(x + 0.5); };
    total = rowSum <= -2   ? whole(lightest) * k
            : rowSum <= -1 ? whole(heaviest) * k
            : rowSum > 0   ? rowSum
                           : whole(all);
  }
  if (total > static_cast<double>(ResampleMaxRows)) {
    release();
    return ResampleInvalidTarget;
  }
  // Step 3: the class targets.
  split_total(cls, k, frequencies, static_cast<std::int64_t>(total), remainder, order);
  for (std::size_t c = 0; c < nk; ++c)
    if (cls[c].sum == 0) cls[c].target = 0;

  // Step 4: the rounded-down counts, and per piece and class their sums and candidates.
  thr_for(static_cast<int>(pieces), threads, [&](int piece) {
    std::int64_t* floors = pieceFloors + static_cast<std::size_t>(piece) * nk;
    std::int64_t* cands = pieceCandidates + static_cast<std::size_t>(piece) * nk;
    std::memset(floors, 0, nk * sizeof(std::int64_t));
    std::memset(cands, 0, nk * sizeof(std::int64_t));
    const std::int64_t from = piece * pieceSize, to = std::min(n, from + pieceSize);
    for (std::int64_t i = from; i < to; ++i) {
      const std::int32_t c = tupleClass[i];
      if (c < 0) {
        counts[i] = 0;
        continue;
      }
      std::uint64_t q;
      Wide rem;
      divide(scaled(weight[i], cls[c].shift), cls[c].target, cls[c].sum, &q, &rem);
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
      const std::int32_t c = tupleClass[i];
      if (c < 0) continue;
      std::uint64_t q;
      Wide rem;
      divide(scaled(weight[i], cls[c].shift), cls[c].target, cls[c].sum, &q, &rem);
      if (rem == 0) continue;
      const double r = static_cast<double>(rem) / static_cast<double>(cls[c].sum);
      candidates[next[c]++] = {std::log(uniform_at(base, i)) / r, static_cast<std::int32_t>(i)};
    }
  });
  // The missing rows of each class go to its candidates of the largest keys.
  thr_for(k, threads, [&](int c) {
    const std::int64_t missing = cls[c].target - cls[c].floors;
    Candidate* first = candidates + cls[c].first;
    Candidate* end = first + cls[c].candidates;
    if (missing <= 0 || first == end) return;
    const auto before = [](const Candidate& a, const Candidate& b) {
      return a.key > b.key || (a.key == b.key && a.position < b.position);
    };
    if (missing < end - first) std::nth_element(first, first + missing, end, before);
    for (Candidate* p = first; p < first + missing; ++p) ++counts[p->position];
  });
  std::int64_t rows = 0;
  for (std::size_t c = 0; c < nk; ++c) {
    rows += cls[c].target;
    if (targets) targets[c] = cls[c].target;
  }
  release();
  return rows;
}

}  // namespace tabkit
