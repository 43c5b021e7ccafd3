// random: the generator step, seeding, conversions and polar method, written once over a state
// array and used both by the process-wide source and by generator objects.

#include "util/random.h"

#include <cmath>
#include <limits>

#include "util/memory.h"

namespace tabkit {

namespace {

constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;
constexpr double kTwoPowMinus64 = kTwoPowMinus32 * kTwoPowMinus32;
constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// One xorshift step on the words x, y, z, w, v; returns the output v * (2y + 1) of the new words.
inline uint32_t step(uint32_t* s) {
  uint32_t t = s[0] ^ (s[0] >> 7);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  s[3] = s[4];
  s[4] = s[4] ^ (s[4] << 6) ^ t ^ (t << 13);
  return s[4] * (2 * s[1] + 1);
}

inline double to_dbl(uint32_t o) { return o * kTwoPowMinus32; }

// Fills the five words from the linear congruential sequence starting at seed, each word mixed
// with the one before it (the first with the sequence's fifth value).
void seed_state(uint32_t* s, uint32_t seed) {
  uint32_t lcg[5];
  lcg[0] = seed;
  for (int i = 1; i < 5; ++i) lcg[i] = lcg[i - 1] * 69069u + 362437u;
  uint32_t p = lcg[4];
  for (int i = 0; i < 5; ++i) {
    uint32_t t = lcg[i] ^ (lcg[i] >> 7);
    s[i] = t ^ (t << 13) ^ p ^ (p << 6);
    p = s[i];
  }
}

double dblx(uint32_t* s) {
  double d;
  do {
    uint32_t o1 = step(s);
    uint32_t o2 = step(s);
    d = o1 * kTwoPowMinus32 + o2 * kTwoPowMinus64;
  } while (d >= 1.0);
  return d;
}

// Polar method: returns the cached deviate if there is one, else makes a pair from two draws
// of uniform per attempt, caches the one from the first draw and returns the other.
template <class Uniform>
double polar(double* cache, Uniform uniform) {
  if (!std::isnan(*cache)) {
    double r = *cache;
    *cache = kEmpty;
    return r;
  }
  double u, w, s;
  do {
    u = 2 * uniform() - 1;
    w = 2 * uniform() - 1;
    s = u * u + w * w;
  } while (s > 1 || s == 0);
  double m = std::sqrt(-2 * std::log(s) / s);
  *cache = u * m;
  return w * m;
}

uint32_t rng[5] = {123456789, 362436069, 521288629, 88675123, 886756453};
double b = kEmpty;  // cached deviate of randn

RandomGenerator* create(uint32_t seed, int kind, double scale) {
  auto* g = static_cast<RandomGenerator*>(mem_malloc(sizeof(RandomGenerator)));
  if (!g) return nullptr;
  seed_state(g->state, seed);
  g->cachedNormal = kEmpty;
  g->kind = kind;
  g->scale = scale;
  return g;
}

}  // namespace

void rseed(uint32_t seed) { seed_state(rng, seed); }
uint32_t urand() { return step(rng); }
double drand() { return to_dbl(step(rng)); }
double xrand() { return dblx(rng); }
int brand() { return static_cast<int>(step(rng) >> 31); }
double randn(RandomFunction f) { return polar(&b, f); }

double (*const rng_tab[3])(RandomGenerator*) = {rng_rect, rng_triang, rng_normal};

RandomGenerator* rng_create(uint32_t seed) { return create(seed, 0, 1.0); }

RandomGenerator* rng_createx(uint32_t seed, unsigned kind, double scale) {
  return create(seed, kind < 4 ? static_cast<int>(kind) : 0, scale > 0 ? scale : 0.0);
}

void rng_seed(RandomGenerator* g, uint32_t seed) {
  seed_state(g->state, seed);
  g->cachedNormal = kEmpty;
}

void rng_seedx(RandomGenerator* g, uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t v) {
  g->state[0] = x;
  g->state[1] = y;
  g->state[2] = z;
  g->state[3] = w;
  g->state[4] = v;
  g->cachedNormal = kEmpty;
}

uint32_t rng_uint(RandomGenerator* g) { return step(g->state); }
double rng_dbl(RandomGenerator* g) { return to_dbl(step(g->state)); }
double rng_dblx(RandomGenerator* g) { return dblx(g->state); }
int rng_bit(RandomGenerator* g) { return static_cast<int>(step(g->state) >> 31); }

double rng_norm(RandomGenerator* g) {
  return polar(&g->cachedNormal, [g] { return to_dbl(step(g->state)); });
}

double rng_rect(RandomGenerator* g) {
  if (!(g->scale > 0)) return 0;
  return (rng_dbl(g) - 0.5) * 2 * g->scale;
}

double rng_triang(RandomGenerator* g) {
  if (g->scale <= 0) return 0;
  double d = rng_dbl(g);
  if (d < 0.5) return (std::sqrt(2 * d) - 1) * g->scale;
  return (1 - std::sqrt(2 * (1 - d))) * g->scale;
}

double rng_normal(RandomGenerator* g) {
  if (!(g->scale > 0)) return 0;
  return rng_norm(g) * g->scale;
}

}  // namespace tabkit
