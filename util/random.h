// random: pseudo-random numbers from a process-wide source and from generator objects.
//
// Both run the same five-word xorshift generator with a multiplicative output step. The
// process-wide source (rseed, urand, drand, xrand, brand, randn) lives in static storage, starts
// from fixed words so an unseeded program draws a fixed sequence, and is for single-threaded
// use. A RandomGenerator has a state of its own and shares nothing with the process-wide source;
// the caller owns it and frees it with mem_free (util/memory.h). Seeding with the same seed
// yields the same stream from either.

#ifndef UTIL_RANDOM_H_
#define UTIL_RANDOM_H_

#include <cstdint>

namespace tabkit {

// A uniform source of doubles in [0, 1), such as drand. The same alias is declared by
// util/arrays.h; declaring it here too keeps this header independent of the arrays module.
using RandomFunction = double (*)();

// Process-wide source.

// Sets all five state words from seed alone; keeps a cached normal deviate of randn.
void rseed(uint32_t seed);
// One step each: the 32-bit output, the output times 2^-32 (in [0, 1)), its highest bit.
uint32_t urand();
double drand();
int brand();
// A double in [0, 1) from two outputs (o1 * 2^-32 + o2 * 2^-64); two more steps while rounding
// reaches 1.0.
double xrand();
// A standard normal deviate by the polar method, drawing two values of f per attempt. Deviates
// come in pairs: every second call returns the cached one and calls nothing, whatever f it gets.
// REQUIRES: f returns values in [0, 1).
double randn(RandomFunction f);

// Generator objects.

struct RandomGenerator {
  uint32_t state[5];    // x, y, z, w, v
  double cachedNormal;  // second deviate of the last normal pair, NaN when empty
  int kind;             // distribution kind 0 to 3, stored for the caller only
  double scale;         // scale of rng_rect, rng_triang and rng_normal; 0 disables them
};

// rng_rect, rng_triang, rng_normal, in this order.
extern double (*const rng_tab[3])(RandomGenerator*);

// A new generator seeded like rseed(seed), with kind 0 and scale 1.0, or null if memory is
// exhausted. The caller frees it with mem_free.
RandomGenerator* rng_create(uint32_t seed);
// As rng_create, with kind if it is below 4 (else 0) and scale if it is above 0 (else 0).
RandomGenerator* rng_createx(uint32_t seed, unsigned kind, double scale);

// Refill the state from a seed (as rseed) or with the given words; both empty the normal cache
// and keep kind and scale. REQUIRES (rng_seedx): at least one non-zero word.
void rng_seed(RandomGenerator* g, uint32_t seed);
void rng_seedx(RandomGenerator* g, uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t v);

// As urand, drand, xrand, brand and randn, on the generator's own state; rng_norm draws its
// uniform values from the generator.
uint32_t rng_uint(RandomGenerator* g);
double rng_dbl(RandomGenerator* g);
double rng_dblx(RandomGenerator* g);
int rng_bit(RandomGenerator* g);
double rng_norm(RandomGenerator* g);

// Distributions of the generator's scale: uniform in [-scale, scale), triangular on
// [-scale, scale] with mode 0, normal with standard deviation scale (sharing rng_norm's pairs).
// Each returns 0 without drawing when scale is not above 0.
double rng_rect(RandomGenerator* g);
double rng_triang(RandomGenerator* g);
double rng_normal(RandomGenerator* g);

}  // namespace tabkit

#endif  // UTIL_RANDOM_H_
