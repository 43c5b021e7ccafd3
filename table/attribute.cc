// attribute: attributes with their value domains, value look-up and the conversions between
// numbers and texts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/scanner.h"

namespace tabkit {

using attset_detail::att_resize;
using attset_detail::cell;
using attset_detail::find_value;
using attset_detail::hash_name;
using attset_detail::highest_value;
using attset_detail::is_null;
using attset_detail::kMaxInteger;
using attset_detail::new_named;
using attset_detail::new_value;
using attset_detail::parse_number;
using attset_detail::value_of;

namespace {

// att_valadd of Integer (T = int32_t) and Real (T = float) attributes.
template <class T>
int add_number(Attribute* att, const char* text, const Instance* value) {
  const T highest = highest_value<T>();
  T v;
  std::size_t len = 0;
  // A text that does not parse ends with -2 before the range, the instance or a width has changed.
  // When both text and value are given, the text counts.
  if (text) {
    if (!parse_number(text, &v)) return -2;
    len = strnlen(text, attset_detail::name_max());
  } else if (value) {
    v = value_of<T>(*value);
  } else {  // no value: open the range to all valid values
    // The range is opened without a value to store, so the instance and the widths stay as they
    // are.
    cell<T>(att->min) = -highest;
    cell<T>(att->max) = highest;
    return 0;
  }
  if (is_null(v)) return -2;
  // The range of a new attribute is inverted (min highest, max -highest), so the first value sets
  // both ends: adding 5 gives 5..5. Two separate tests are needed for that; an else would leave
  // max unset.
  if (v < cell<T>(att->min)) cell<T>(att->min) = v;
  if (v > cell<T>(att->max)) cell<T>(att->max) = v;
  cell<T>(att->instance) = v;
  int width = static_cast<int>(len);
  // A width of 0 means unknown and stays so. With a value instead of a text, len is 0 and the
  // width does not grow.
  if (att->valueWidth > 0 && att->valueWidth < width) att->valueWidth = att->valueLength = width;
  return 0;
}

// att_valadd of Nominal attributes: a non-null value forbids new values.
int add_nominal(Attribute* att, const char* text, const Instance* value) {
  if (!text) return -2;
  // Room for one more value is made before the look-up, because the bucket index and the slot at
  // valueCount below need a table. A name that turns out to exist may therefore also grow it.
  if (att_resize(att, att->valueCount + 1) != 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(text, &len);
  if (const DomainValue* v = find_value(att, text, len, h)) {
    att->instance.n = v->id;
    return 1;
  }
  if (value) return -3;
  DomainValue** head = &att->valueBuckets[h % att->valueCapacity];
  DomainValue* v = new_value(text, len, h, att->valueCount);
  if (!v) return -1;
  v->next = *head;
  *head = v;
  // The value was created with the old valueCount as its id, so values[i]->id == i holds; look-ups
  // and the instance rely on it.
  att->values[att->valueCount++] = v;
  // A full domain keeps no value cache (see cache_value).
  if (static_cast<std::size_t>(att->valueCount) == att->valueCapacity)
    attset_detail::forget_values(att);
  att->max.n = att->instance.n = v->id;
  if (att->valueWidth > 0) {
    att->valueLength = std::max(att->valueLength, v->length);
    att->valueWidth = std::max(att->valueWidth, static_cast<int>(scn_fmtlen(v->name, nullptr)));
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attributes and value domains

void att_setnamemax(std::size_t max) {
  // Requests below MaxNameLength are raised to it and requests above MaxTextLength are lowered to
  // it, without an error.
  attset_detail::g_nameMax.store(std::clamp(max, MaxNameLength, MaxTextLength),
                                 std::memory_order_relaxed);
}

Attribute* att_create(const char* name, int type) {
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  auto* att = new_named<Attribute>(name, len);
  if (!att) return nullptr;
  // A type code other than 4 and 8 gives a nominal attribute; none is rejected.
  att->type = type == 4   ? AttributeType::Integer
              : type == 8 ? AttributeType::Real
                          : AttributeType::Nominal;
  att->direction = static_cast<int>(AttributeDirection::Input);
  att->weight = 1.0f;
  att->precision = 6;
  switch (att->type) {
    case AttributeType::Integer:
      // An empty range is stored inverted, so that any first valid number replaces both ends. For
      // nominal attributes, max is the highest value id, hence -1 while the domain is empty.
      att->min.n = kMaxInteger;
      att->max.n = -kMaxInteger;
      break;
    case AttributeType::Real:
      att->min.f = MaxFloat;
      att->max.f = -MaxFloat;
      break;
    default:
      att->min.n = 0;
      att->max.n = -1;
      break;
  }
  att->instance = att_null(att->type);
  att->nameWidth = static_cast<int>(scn_fmtlen(att->name, nullptr));
  att->nameLength = static_cast<int>(len);
  att->valueWidth = att->valueLength = 1;
  att->index = -1;
  att->hash = h;
  return att;
}

// Returns 0 for a value taken, 1 for a nominal value already in the domain, -1 if memory is
// exhausted, -2 for a missing, unreadable or null value and -3 for a new name that value forbids.
int att_valadd(Attribute* att, const char* text, const Instance* value) {
  switch (att->type) {
    case AttributeType::Integer: return add_number<std::int32_t>(att, text, value);
    case AttributeType::Real: return add_number<float>(att, text, value);
    default: return add_nominal(att, text, value);
  }
}

int att_valwd(Attribute* att, int plain) {
  // Operations that add or remove several names set the width to 0 instead of tracking the longest
  // one; it is measured again here on demand and then kept.
  if (att->valueWidth <= 0) {
    att->valueWidth = att->valueLength = 0;
    for (int i = 0; i < att->valueCount; ++i) {
      const DomainValue* v = att->values[i];
      att->valueWidth = std::max(att->valueWidth, static_cast<int>(scn_fmtlen(v->name, nullptr)));
      att->valueLength = std::max(att->valueLength, v->length);
    }
  }
  return plain ? att->valueLength : att->valueWidth;
}

int att_valid(const Attribute* att, const char* name) {
  // An emptied domain can have no buckets and a capacity of 0, so the count is tested before
  // anything is looked up.
  if (att->valueCount <= 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  const DomainValue* v = find_value(att, name, len, h);
  return v ? v->id : -1;
}

// A float holds 24 significant bits, so large integers can be rounded: 16777217 becomes 16777216.
float asu_int2flt(std::int32_t i) { return i == NullInteger ? NullReal : static_cast<float>(i); }

std::int32_t asu_flt2int(float x) {
  // NaN is the one value that differs from itself.
  if (x != x) return NullInteger;
  double d = x;
  // Casting a number outside the integer range is undefined, so both ends saturate first. The rest
  // is rounded half away from zero (2.5 to 3, -2.5 to -3), in double because 0.49999997f + 0.5f
  // would already round up to 1.
  if (d <= -2147483648.0) return -kMaxInteger;
  if (d >= 2147483648.0) return kMaxInteger;
  return static_cast<std::int32_t>(d >= 0 ? d + 0.5 : d - 0.5);
}

std::int32_t asu_str2int(const char* text) {
  std::int32_t v;
  // An unreadable text and a null value give the same result, so callers cannot tell them apart.
  return parse_number(text, &v) ? v : NullInteger;
}

float asu_str2flt(const char* text) {
  float v;
  return parse_number(text, &v) ? v : NullReal;
}

float asu_str2wgt(const char* text) { return asu_str2flt(text); }

}  // namespace tabkit
