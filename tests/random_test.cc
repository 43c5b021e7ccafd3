#include "util/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/failing_alloc.h"
#include "util/memory.h"

using namespace tabkit;

namespace {

// Drawn during static initialisation, before any test can call rseed, so the check of the
// unseeded sequence does not depend on the order in which tests run.
const uint32_t kUnseeded[3] = {urand(), urand(), urand()};

using GenPtr = std::unique_ptr<RandomGenerator, decltype(&mem_free)>;
GenPtr make(uint32_t seed) { return GenPtr(rng_create(seed), &mem_free); }
GenPtr makex(uint32_t seed, unsigned kind, double scale) {
  return GenPtr(rng_createx(seed, kind, scale), &mem_free);
}

// Inverses of v ^ (v << k) and v ^ (v >> k).
uint32_t unshift_left(uint32_t o, int k) {
  uint32_t v = o;
  for (int i = 0; i < 32; ++i) v = o ^ (v << k);
  return v;
}
uint32_t unshift_right(uint32_t o, int k) {
  uint32_t v = o;
  for (int i = 0; i < 32; ++i) v = o ^ (v >> k);
  return v;
}

// Seeds g so that its next two outputs are o1 and o2: with x = z = w = 0 both multipliers are 1
// and the first step's feedback term vanishes, so v fixes o1 and y fixes o2.
void force_outputs(RandomGenerator* g, uint32_t o1, uint32_t o2 = 1) {
  uint32_t t = unshift_left(o2 ^ o1 ^ (o1 << 6), 13);
  rng_seedx(g, 0, unshift_right(t, 7), 0, 0, unshift_left(o1, 6));
}

// Scripted uniform source that counts its calls.
std::vector<double> script;
size_t calls = 0;
double scripted() { return script.at(calls++); }

constexpr double kStep = 1.0 / 4294967296.0;

TEST(Random, KnownSequences) {
  EXPECT_EQ(kUnseeded[0], 2693114382u);
  EXPECT_EQ(kUnseeded[1], 1871987772u);
  EXPECT_EQ(kUnseeded[2], 32100770u);

  struct Case {
    uint32_t seed;
    uint32_t out[3];
  };
  const Case cases[] = {{1, {3937516531u, 2002071504u, 3137002226u}},
                        {0, {2820243982u, 2412364570u, 3364372534u}}};
  for (const Case& c : cases) {
    for (int repeat = 0; repeat < 2; ++repeat) {
      rseed(c.seed);
      for (uint32_t want : c.out) EXPECT_EQ(urand(), want) << "seed " << c.seed;
    }
    auto g = make(c.seed);
    for (uint32_t want : c.out) EXPECT_EQ(rng_uint(g.get()), want) << "seed " << c.seed;
  }
  rseed(0);
  EXPECT_EQ(drand(), 0.6566392215900123);
}

TEST(Random, ConversionsFollowTheOutputs) {
  for (uint32_t seed : {0u, 7u, 0xFFFFFFFFu}) {
    rseed(seed);
    std::vector<uint32_t> o(64);
    for (uint32_t& x : o) x = urand();
    rseed(seed);
    for (uint32_t x : o) EXPECT_EQ(brand(), static_cast<int>(x >> 31));
    rseed(seed);
    for (uint32_t x : o) EXPECT_EQ(drand(), x * kStep);
    rseed(seed);
    for (size_t i = 0; i < o.size(); i += 2)
      EXPECT_EQ(xrand(), o[i] * kStep + o[i + 1] * kStep * kStep);
  }
}

TEST(Random, DoublesStayBelowOne) {
  auto g = make(1);
  force_outputs(g.get(), 0xFFFFFFFFu);
  EXPECT_EQ(rng_dbl(g.get()), 1.0 - kStep);

  // o1 = o2 = 2^32 - 1 rounds to 1.0 and is discarded with both outputs; o2 = 0 is kept.
  struct Case {
    uint32_t o1, o2;
    bool rejected;
  };
  for (Case c : {Case{0xFFFFFFFFu, 0xFFFFFFFFu, true}, Case{0xFFFFFFFFu, 0, false}}) {
    force_outputs(g.get(), c.o1, c.o2);
    RandomGenerator expect = *g;
    uint32_t o[4];
    int steps = c.rejected ? 4 : 2;
    for (int i = 0; i < steps; ++i) o[i] = rng_uint(&expect);
    ASSERT_EQ(o[0], c.o1);
    ASSERT_EQ(o[1], c.o2);
    EXPECT_EQ(rng_dblx(g.get()), o[steps - 2] * kStep + o[steps - 1] * kStep * kStep);
    EXPECT_EQ(std::memcmp(g->state, expect.state, sizeof expect.state), 0);
  }
}

TEST(Random, NormalPairsConsumeUniformDraws) {
  struct Case {
    std::vector<double> draws;  // two per attempt; only the last attempt has 0 < s <= 1
    double first, second;
  };
  const double m = std::sqrt(-2 * std::log(0.3125) / 0.3125);  // u = 0.5, w = 0.25
  const Case cases[] = {
      {{0.75, 0.625}, 0.25 * m, 0.5 * m},
      {{0.975, 0.975, 0.5, 0.5, 0.75, 0.625}, 0.25 * m, 0.5 * m},  // s > 1, then s == 0
      {{0.5, 0.0}, -0.0, 0.0},                                     // s == 1 is accepted
  };
  for (const Case& c : cases) {
    script = c.draws;
    calls = 0;
    EXPECT_EQ(randn(scripted), c.first);
    EXPECT_EQ(calls, c.draws.size());
    EXPECT_EQ(randn(scripted), c.second);  // cached: no further draw
    EXPECT_EQ(calls, c.draws.size());
  }
}

TEST(Random, ReseedingAndNormalCache) {
  // rseed keeps the cached deviate of randn, and the second call of the pair draws nothing.
  rseed(5);
  double first = randn(drand);
  double second = randn(drand);
  rseed(5);
  uint32_t after_seed = urand();
  rseed(5);
  EXPECT_EQ(randn(drand), first);
  rseed(5);
  EXPECT_EQ(randn(drand), second);
  EXPECT_EQ(urand(), after_seed);

  // rng_seed discards the generator's cache, so the next call starts a fresh pair.
  auto g = makex(5, 2, 3.0);
  double g_first = rng_norm(g.get());
  EXPECT_EQ(g_first, first);
  rng_seed(g.get(), 5);
  EXPECT_EQ(rng_norm(g.get()), g_first);
  rng_seedx(g.get(), 1, 2, 3, 4, 5);
  EXPECT_TRUE(std::isnan(g->cachedNormal));
  EXPECT_EQ(g->kind, 2);
  EXPECT_EQ(g->scale, 3.0);
}

TEST(RandomGenerator, ReproducesProcessWideSource) {
  for (uint32_t seed : {0u, 1u, 123456789u}) {
    rseed(seed);
    auto g = make(seed);
    for (int i = 0; i < 200; ++i) {
      switch (i % 5) {
        case 0: ASSERT_EQ(rng_uint(g.get()), urand()); break;
        case 1: ASSERT_EQ(rng_dbl(g.get()), drand()); break;
        case 2: ASSERT_EQ(rng_dblx(g.get()), xrand()); break;
        case 3: ASSERT_EQ(rng_bit(g.get()), brand()); break;
        case 4: ASSERT_EQ(rng_norm(g.get()), randn(drand)); break;
      }
    }
  }
}

TEST(RandomGenerator, CreateStoresKindAndScale) {
  auto d = make(3);
  EXPECT_EQ(d->kind, 0);
  EXPECT_EQ(d->scale, 1.0);
  EXPECT_TRUE(std::isnan(d->cachedNormal));

  struct Case {
    unsigned kind;
    double scale;
    int want_kind;
    double want_scale;
  };
  const Case cases[] = {{3, 2.5, 3, 2.5}, {4, 0.0, 0, 0.0}, {7, -2.0, 0, 0.0}};
  for (const Case& c : cases) {
    auto g = makex(3, c.kind, c.scale);
    EXPECT_EQ(g->kind, c.want_kind);
    EXPECT_EQ(g->scale, c.want_scale);
    EXPECT_EQ(std::memcmp(g->state, d->state, sizeof d->state), 0);
  }

  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(rng_create(1), nullptr);
  alloc_fail_after(1);
  EXPECT_EQ(rng_createx(1, 0, 1.0), nullptr);
  alloc_fail_after(0);
}

TEST(RandomGenerator, DistributionsWithoutScaleDrawNothing) {
  auto g = makex(9, 0, -2.0);
  RandomGenerator before = *g;
  for (auto f : rng_tab) EXPECT_EQ(f(g.get()), 0.0);
  EXPECT_EQ(std::memcmp(g->state, before.state, sizeof before.state), 0);
  EXPECT_TRUE(std::isnan(g->cachedNormal));

  const auto expected = std::array{rng_rect, rng_triang, rng_normal};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rng_tab[i], expected[i]);
}

TEST(RandomGenerator, RectAndTriangAtFixedOutputs) {
  struct Case {
    uint32_t o;
    double rect, triang;  // with scale 1
  };
  const double top = 1.0 - kStep;
  const Case cases[] = {
      {0, -1.0, -1.0},
      {0x80000000u, 0.0, 0.0},
      {1, -1.0 + 2 * kStep, std::sqrt(2 * kStep) - 1},
      {0xFFFFFFFFu, (top - 0.5) * 2, 1 - std::sqrt(2 * (1 - top))},
  };
  for (double scale : {1.0, 2.5}) {
    auto g = makex(0, 0, scale);
    for (const Case& c : cases) {
      force_outputs(g.get(), c.o);
      EXPECT_EQ(rng_rect(g.get()), c.rect * scale) << c.o;
      force_outputs(g.get(), c.o);
      EXPECT_EQ(rng_triang(g.get()), c.triang * scale) << c.o;
    }
    EXPECT_LT(cases[3].rect, 1.0);
  }
}

TEST(RandomGenerator, NormalScalesSharedPairs) {
  auto a = makex(11, 0, 3.0);
  auto b = make(11);
  double p1 = rng_norm(b.get()), p2 = rng_norm(b.get()), p3 = rng_norm(b.get());
  EXPECT_EQ(rng_normal(a.get()), 3.0 * p1);
  EXPECT_EQ(rng_norm(a.get()), p2);  // the cached half of the pair, unscaled
  EXPECT_EQ(rng_normal(a.get()), 3.0 * p3);
}

}  // namespace
