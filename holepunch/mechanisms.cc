// mechanisms: weight texts, numeric value counts of driver columns and the weights by value.

#include "holepunch/mechanisms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "table/attset.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// The number a value name stands for, or NaN if it is none.
double number_of(const char* name) {
  // strtod has to consume the whole name: "12" gives 12, while "12a" and an empty name give NaN. A
  // name that spells NaN itself also counts as no number.
  char* end;
  const double x = std::strtod(name, &end);
  return end != name && *end == '\0' ? x : NAN;
}

bool is_numeric(const Attribute* att) {
  return att->type == AttributeType::Integer || att->type == AttributeType::Real;
}

// Sorts the pairs by value and adds up the counts of equal values; returns the new length.
int sort_counts(ValueCount* counts, int n) {
  // Sorting puts equal values side by side, so one pass can join them. The pass writes in place,
  // as m never exceeds i: (3,1), (1,1), (3,1) becomes (1,1), (3,2) with length 2.
  std::sort(counts, counts + n,
            [](const ValueCount& a, const ValueCount& b) { return a.value < b.value; });
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (m > 0 && counts[m - 1].value == counts[i].value)
      counts[m - 1].count += counts[i].count;
    else
      counts[m++] = counts[i];
  }
  return m;
}

}  // namespace

int mech_parse_weights(const char* text, DriverWeights* weights, WeightItem* bad) {
  *weights = DriverWeights{};
  static constexpr struct {
    const char* name;
    WeightShape shape;
  } kShapes[] = {{"rising", WeightShape::Rising},
                 {"falling", WeightShape::Falling},
                 {"middle", WeightShape::Middle},
                 {"tails", WeightShape::Tails}};
  // Only an exact match of the whole text selects a shape; anything else is read as a list.
  for (const auto& s : kShapes) {
    if (std::strcmp(text, s.name) == 0) {
      weights->shape = s.shape;
      return 0;
    }
  }
  // Commas plus one is the exact number of items, so the array never has to grow: "a=1,b=2" has
  // one comma and two items.
  int items = 1;
  for (const char* c = text; *c; ++c) items += *c == ',';
  weights->values = mem_alloc_n<ValueWeight>(static_cast<std::size_t>(items));
  if (!weights->values) return -1;
  for (const char* start = text;;) {
    const char* end = std::strchr(start, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
    const char* equals = nullptr;
    // Keeps the last "=", so "a=b=2" gives the name "a=b" the weight 2. The search stays within
    // this item.
    for (const char* c = start; c < start + length; ++c)
      if (*c == '=') equals = c;
    bool good = equals != nullptr;
    double w = 0;
    if (good) {
      // strtod stops at the comma or the end; nothing else may follow the number.
      char* stop;
      w = std::strtod(equals + 1, &stop);
      good = stop == start + length && stop != equals + 1 && std::isfinite(w) && w >= 0;
    }
    if (!good) {
      // Items already parsed are dropped too, so the caller gets either a full list or an empty
      // one. An empty text or a trailing comma ends here with an item of length 0.
      mech_free_weights(weights);
      if (bad) *bad = {start, length};
      return MechBadWeight;
    }
    weights->values[weights->count++] = {start, static_cast<std::size_t>(equals - start), w};
    if (!end) return 0;
    start = end + 1;
  }
}

void mech_free_weights(DriverWeights* weights) {
  mem_free(weights->values);
  *weights = DriverWeights{};
}

int mech_value_counts(const Table* part, int column, ValueCount** counts, int* n,
                      const char** bad) {
  *counts = nullptr;
  *n = 0;
  const Attribute* att = part->set->attributes[column];
  const int t = part->count;
  ValueCount* out;
  int m = 0;
  // A numeric column yields one pair of count 1 per non-null cell, which sort_counts then joins;
  // otherwise cells are counted by value identifier first, so each name is parsed at most once.
  if (is_numeric(att)) {
    out = mem_alloc_slots<ValueCount>(t);
    if (!out) return -1;
    for (int r = 0; r < t; ++r) {
      const Instance v = part->tuples[r]->values[column];
      if (att_isnull(att->type, v)) continue;
      out[m++] = {
          att->type == AttributeType::Real ? static_cast<double>(v.f) : static_cast<double>(v.n),
          1};
    }
  } else {
    const int values = att->valueCount;
    out = mem_alloc_slots<ValueCount>(values);
    if (!out) return -1;
    for (int id = 0; id < values; ++id) out[id] = {0, 0};
    for (int r = 0; r < t; ++r) {
      const int id = part->tuples[r]->values[column].n;
      // The range check leaves null cells out, as their identifiers are negative.
      if (id >= 0 && id < values) ++out[id].count;
    }
    // Compacts in place, which works because m never passes id. Values without cells are skipped
    // before their names are parsed, so an unused name that is no number does not fail here.
    for (int id = 0; id < values; ++id) {
      if (out[id].count == 0) continue;
      const double x = number_of(att->values[id]->name);
      if (std::isnan(x)) {
        mem_free(out);
        if (bad) *bad = att->values[id]->name;
        return MechNotNumber;
      }
      out[m++] = {x, out[id].count};
    }
  }
  *n = sort_counts(out, m);
  *counts = out;
  return 0;
}

int mech_merge_counts(const ValueCount* a, int na, const ValueCount* b, int nb, ValueCount** merged,
                      int* n) {
  ValueCount* out = mem_alloc_slots<ValueCount>(na + nb);
  if (!out) return -1;
  // na + nb slots suffice even if no value is shared; *n is smaller when sort_counts joins equal
  // ones.
  std::merge(a, a + na, b, b + nb, out,
             [](const ValueCount& x, const ValueCount& y) { return x.value < y.value; });
  *n = sort_counts(out, na + nb);
  *merged = out;
  return 0;
}

// Needs counts in ascending order, since below sums the cells of the smaller values. Counts 2, 1,
// 1 give r = 0.25, 0.625, 0.875, hence middle weights 0.5, 0.75, 0.25. A single distinct value has
// r = 0.5, so tails weighs it 0.
void mech_rank_weights(WeightShape shape, const ValueCount* counts, int n, double* weights) {
  double total = 0;
  for (int i = 0; i < n; ++i) total += static_cast<double>(counts[i].count);
  double below = 0;
  for (int i = 0; i < n; ++i) {
    const double c = static_cast<double>(counts[i].count);
    const double r = (below + c / 2) / total;
    below += c;
    switch (shape) {
      case WeightShape::Rising: weights[i] = r; break;
      case WeightShape::Falling: weights[i] = 1 - r; break;
      case WeightShape::Middle: weights[i] = 1 - std::fabs(2 * r - 1); break;
      case WeightShape::Tails: weights[i] = std::fabs(2 * r - 1); break;
      case WeightShape::Values: weights[i] = 1; break;
    }
  }
}

int mech_weights_by_id(const Attribute* driver, const DriverWeights& weights,
                       const ValueCount* counts, const double* rankWeights, int n, double* byId,
                       const ValueWeight** missing, const char** notNumber) {
  const int values = driver->valueCount;
  if (weights.shape != WeightShape::Values) {
    for (int id = 0; id < values; ++id) {
      const char* name = driver->values[id]->name;
      const double x = number_of(name);
      // The offending name goes to notNumber; missing is set only for listed values.
      if (std::isnan(x)) {
        if (notNumber) *notNumber = name;
        return MechNotNumber;
      }
      // The binary search relies on counts being ascending by value, and the index found also
      // selects the rank weight.
      const ValueCount* at = std::lower_bound(
          counts, counts + n, x, [](const ValueCount& c, double v) { return c.value < v; });
      byId[id] = at != counts + n && at->value == x ? rankWeights[at - counts] : 0;
    }
    return 0;
  }
  for (int id = 0; id < values; ++id) byId[id] = 1;
  int result = 0;
  char name[MaxNameLength + 1];
  for (int i = 0; i < weights.count; ++i) {
    const ValueWeight& v = weights.values[i];
    // The listed name has no terminator, so it is copied for att_valid; the length test keeps the
    // copy within the buffer.
    const int id = v.length <= MaxNameLength ? (std::memcpy(name, v.name, v.length),
                                                name[v.length] = '\0', att_valid(driver, name))
                                             : -1;
    if (id >= 0) {
      // A value listed twice keeps its last weight.
      byId[id] = v.weight;
    } else if (result == 0) {
      // Only the first unknown value is reported, but the loop goes on so that byId is complete.
      // The pointer refers into weights.values and is void after mech_free_weights.
      if (missing) *missing = &v;
      result = MechUnknownValue;
    }
  }
  return result;
}

}  // namespace tabkit
