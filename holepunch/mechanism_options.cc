// mechanism_options: the long options of the keyed mechanisms, put in command line order and
// checked before the table is read.

#include "holepunch/mechanism_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/memory.h"

namespace tabkit {

namespace {

// The position of an option argument on the command line: the index of the word it lies in
// (the argument of "--rate=x" lies in its option's word, that of "--rate x" in the next word),
// times 2 for arguments in the same word order.
long position(int argc, char** argv, const char* text) {
  for (int i = 1; i < argc; ++i) {
    const std::size_t n = std::strlen(argv[i]);
    if (text >= argv[i] && text <= argv[i] + n) return i;
  }
  return argc;
}

// A copy of n characters of text, or null if memory is exhausted.
char* copy(const char* text, std::size_t n) {
  char* c = mem_alloc_n<char>(n + 1);
  if (!c) return nullptr;
  std::memcpy(c, text, n);
  c[n] = '\0';
  return c;
}

const char* option_name(MechKind kind) {
  switch (kind) {
    case MechKind::Rate: return "--rate";
    case MechKind::Mar: return "--mar";
    case MechKind::Mnar: return "--mnar";
    case MechKind::Pattern: return "--pattern";
  }
  return "";
}

// Fills an entry from the argument of its option: COLUMNS, or COLUMNS=PERCENT.
int read_entry(MechKind kind, const char* text, MechEntry* entry, CliFailure* failure) {
  *entry = MechEntry{kind, nullptr, NAN, nullptr, nullptr, {}};
  const char* equals = std::strrchr(text, '=');
  std::size_t length = std::strlen(text);
  if (equals) {
    char* end;
    const double p = std::strtod(equals + 1, &end);
    if (end != equals + 1 && *end == '\0') {
      if (!(p >= 0 && p <= 100)) return cli_fail_text(failure, -9, "invalid percentage %g", p);
      entry->percentage = p;
      length = static_cast<std::size_t>(equals - text);
    }
  }
  if (kind == MechKind::Rate && std::isnan(entry->percentage))
    return cli_fail_text(failure, HolepunchBadMechanism,
                         "--rate '%s' gives no percentage (--rate COLUMNS=PERCENT)", text);
  entry->columns = copy(text, length);
  return entry->columns ? 0 : cli_fail(failure, {}, CliNoMemory);
}

// Reads the --given argument of an entry: DRIVER:WEIGHTS (MAR, patterns) or WEIGHTS (MNAR).
int read_given(const char* text, MechEntry* entry, CliFailure* failure) {
  entry->given = text;
  const char* weights = text;
  if (entry->kind != MechKind::Mnar) {
    const char* colon = std::strchr(text, ':');
    if (!colon || colon == text)
      return cli_fail_text(
          failure, HolepunchBadMechanism,
          "--given '%s' of %s '%s' names no driver column (--given DRIVER:WEIGHTS)", text,
          option_name(entry->kind), entry->columns);
    entry->driver = copy(text, static_cast<std::size_t>(colon - text));
    if (!entry->driver) return cli_fail(failure, {}, CliNoMemory);
    weights = colon + 1;
  }
  WeightItem bad;
  const int r = mech_parse_weights(weights, &entry->weights, &bad);
  if (r == -1) return cli_fail(failure, {}, CliNoMemory);
  if (r != 0)
    return cli_fail_text(
        failure, HolepunchBadMechanism,
        "invalid value weight '%.*s' in --given '%s' (VALUE=WEIGHT with a finite weight "
        "of at least 0, or rising, falling, middle, tails)",
        static_cast<int>(bad.length), bad.start, text);
  return 0;
}

}  // namespace

HolepunchMechanisms::~HolepunchMechanisms() {
  for (int i = 0; i < count; ++i) {
    mem_free(entries[i].columns);
    mem_free(entries[i].driver);
    mech_free_weights(&entries[i].weights);
  }
  mem_free(entries);
}

void holepunch_mechanism_options(HolepunchMechanisms* m, CliOption* options) {
  const CliOption list[HolepunchMechanismOptionCount] = {
      {'\0', CliArg::Name, &m->rates, 0, "rate"},
      {'\0', CliArg::Name, &m->mar, 0, "mar"},
      {'\0', CliArg::Name, &m->mnar, 0, "mnar"},
      {'\0', CliArg::Name, &m->patterns, 0, "pattern"},
      {'\0', CliArg::Name, &m->given, 0, "given"},
      {'\0', CliArg::Flag, &m->keyed, 0, "keyed"},
      {'\0', CliArg::Flag, &m->report, 0, "report"},
      {'\0', CliArg::Flag, &m->keepWeights, 0, "keep-weights"},
      {'\0', CliArg::Text, &m->mask, 0, "mask"},
  };
  for (int i = 0; i < HolepunchMechanismOptionCount; ++i) options[i] = list[i];
}

int holepunch_check_mechanisms(int argc, char** argv, const CliTableOptions& table,
                               HolepunchMechanisms* m, CliFailure* failure) {
  if (m->keepWeights && !table.weightField)
    return cli_fail_text(failure, HolepunchBadMechanism,
                         "--keep-weights keeps the weights read with -n: -n is not given");
  if (m->mask && (m->mask[0] == '\0' || std::strcmp(m->mask, "-") == 0) && table.output[0] == '\0')
    return cli_fail_text(failure, HolepunchBadMechanism,
                         "--mask and the output table cannot both be the standard output");
  // Every argument with its kind (-1: --given), sorted by its place on the command line.
  struct Argument {
    long at;
    int kind;
    const char* text;
  };
  const CliNameList* lists[] = {&m->rates, &m->mar, &m->mnar, &m->patterns, &m->given};
  int n = 0;
  for (const CliNameList* list : lists) n += list->count;
  if (n == 0) return 0;
  Argument* arguments = mem_alloc_n<Argument>(static_cast<std::size_t>(n));
  m->entries = mem_alloc_n<MechEntry>(static_cast<std::size_t>(n));
  if (!arguments || !m->entries) {
    mem_free(arguments);
    return cli_fail(failure, {}, CliNoMemory);
  }
  int k = 0;
  for (int l = 0; l < 5; ++l)
    for (int i = 0; i < lists[l]->count; ++i)
      arguments[k++] = {position(argc, argv, lists[l]->names[i]), l < 4 ? l : -1,
                        lists[l]->names[i]};
  // Insertion sort, stable: two arguments in one word cannot be.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && arguments[j - 1].at > arguments[j].at; --j)
      std::swap(arguments[j - 1], arguments[j]);
  int r = 0;
  for (int i = 0; i < n && r == 0; ++i) {
    const Argument& a = arguments[i];
    if (a.kind >= 0) {
      r = read_entry(static_cast<MechKind>(a.kind), a.text, &m->entries[m->count++], failure);
      continue;
    }
    MechEntry* last = m->count > 0 ? &m->entries[m->count - 1] : nullptr;
    if (!last || last->kind == MechKind::Rate || last->given)
      r = cli_fail_text(failure, HolepunchBadMechanism,
                        "--given '%s' follows no --mar, --mnar or --pattern of its own", a.text);
    else
      r = read_given(a.text, last, failure);
  }
  mem_free(arguments);
  if (r != 0) return r;
  for (int i = 0; i < m->count; ++i) {
    const MechEntry& e = m->entries[i];
    if ((e.kind == MechKind::Mar || e.kind == MechKind::Mnar) && !e.given)
      return cli_fail_text(failure, HolepunchBadMechanism, "%s '%s' needs a --given after it",
                           option_name(e.kind), e.columns);
  }
  return 0;
}

}  // namespace tabkit
