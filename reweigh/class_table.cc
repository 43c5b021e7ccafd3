// class_table: the --classes table of reweigh as aligned text, CSV or JSON, and the names of
// classes that are the values of one column or the combinations of several.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "reweigh/reweigh.h"
#include "table/escape.h"

namespace tabkit {

namespace {

// Characters of UTF-8 text: the bytes that do not continue a character.
int characters(const char* text) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    n += (*p & 0xc0) != 0x80;
  return n;
}

// text, then blanks up to width characters.
void put_padded(std::FILE* out, const char* text, int width) {
  std::fputs(text, out);
  for (int n = characters(text); n < width; ++n) std::fputc(' ', out);
}

// A number as the shortest text that reads back as the same double.
void put_number(std::FILE* out, double x) {
  char text[64];
  *std::to_chars(text, text + sizeof text - 1, x).ptr = '\0';
  std::fputs(text, out);
}

// A CSV field: quoted where it holds a separator, quote, line end or outer blank.
void put_csv(std::FILE* out, const char* text) {
  const std::size_t n = std::strlen(text);
  const bool quote =
      std::strpbrk(text, ",\"\r\n") || (n > 0 && (text[0] == ' ' || text[n - 1] == ' '));
  if (!quote) {
    std::fputs(text, out);
    return;
  }
  std::fputc('"', out);
  for (const char* p = text; *p; ++p) {
    if (*p == '"') std::fputc('"', out);
    std::fputc(*p, out);
  }
  std::fputc('"', out);
}

// A JSON string: quotes, backslashes and the bytes below 32 escaped.
void put_json(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\')
      std::fprintf(out, "\\%c", *p);
    else if (*p < 0x20)
      std::fprintf(out, "\\u%04x", *p);
    else
      std::fputc(*p, out);
  }
  std::fputc('"', out);
}

// One row of the table: a class (k < count), the null class (k == count) or the totals (-1).
struct ClassRow {
  int k;
  int tuples;
  double before, after;
};

// Percent of all, 0 without a total.
double share(double w, double all) { return all > 0 ? 100 * w / all : 0.0; }

// The weights before and after and the shares before and after of a row, each behind its
// prefix.
void put_numbers(std::FILE* out, const ClassRow& row, const ClassRow& total,
                 const char* const (&prefixes)[4]) {
  const double values[4] = {row.before, row.after, share(row.before, total.before),
                            share(row.after, total.after)};
  for (int i = 0; i < 4; ++i) {
    std::fputs(prefixes[i], out);
    put_number(out, values[i]);
  }
}

}  // namespace

const char* reweigh_class_value(const ReweighClasses& classes, int k, int j) {
  const int column = classes.columns[j];
  const int value = classes.strata ? classes.strata->values[k * classes.columnCount + j] : k;
  return classes.set->attributes[column]->values[value]->name;
}

void reweigh_class_name(const ReweighClasses& classes, int k, char* text, std::size_t size) {
  std::size_t used = 0;
  text[0] = '\0';
  for (int j = 0; j < classes.columnCount && used + 1 < size; ++j) {
    const int n = std::snprintf(text + used, size - used, "%s%s", j > 0 ? " " : "",
                                reweigh_class_value(classes, k, j));
    used = std::min(size - 1, used + static_cast<std::size_t>(n > 0 ? n : 0));
  }
  esc_showctl(text, size);
}

void reweigh_print_class_table(const ReweighClasses& classes, ReweighTableFormat format,
                               const int* order, const int* tuples, const double* before,
                               const double* after) {
  std::FILE* out = stderr;
  const int v = classes.count;
  // Rows: the classes in order, the null class if it has tuples, the totals.
  const int count = v + (tuples[v] > 0 ? 1 : 0);
  ClassRow total{-1, 0, 0, 0};
  for (int k = 0; k <= v; ++k) {
    total.tuples += tuples[k];
    total.before += before[k];
    total.after += after[k];
  }
  const auto row_at = [&](int r) {
    if (r == count) return total;
    const int k = r < v ? order[r] : v;
    return ClassRow{k, tuples[k], before[k], after[k]};
  };
  char name[4 * MaxNameLength + 64];
  const auto name_of = [&](const ClassRow& row) -> const char* {
    if (row.k < 0) return "total";
    if (row.k == v) return "(null)";
    reweigh_class_name(classes, row.k, name, sizeof name);
    return name;
  };

  if (format == ReweighTableFormat::Csv) {
    for (int j = 0; j < classes.columnCount; ++j) {
      put_csv(out, classes.set->attributes[classes.columns[j]]->name);
      std::fputc(',', out);
    }
    std::fputs("tuples,weight_before,weight_after,percent_before,percent_after\n", out);
    for (int r = 0; r < count; ++r) {
      const ClassRow row = row_at(r);
      for (int j = 0; j < classes.columnCount; ++j) {
        if (row.k < v) put_csv(out, reweigh_class_value(classes, row.k, j));
        std::fputc(',', out);
      }
      std::fprintf(out, "%d", row.tuples);
      put_numbers(out, row, total, {",", ",", ",", ","});
      std::fputc('\n', out);
    }
    return;
  }
  if (format == ReweighTableFormat::Json) {
    std::fputs("{\"columns\": [", out);
    for (int j = 0; j < classes.columnCount; ++j) {
      if (j > 0) std::fputs(", ", out);
      put_json(out, classes.set->attributes[classes.columns[j]]->name);
    }
    std::fputs("], \"classes\": [", out);
    for (int r = 0; r <= count; ++r) {
      const ClassRow row = row_at(r);
      if (r == count) {
        std::fputs("], \"total\": {", out);
      } else {
        std::fputs(r > 0 ? ", {\"values\": " : "{\"values\": ", out);
        if (row.k == v) {
          std::fputs("null", out);
        } else {
          std::fputc('[', out);
          for (int j = 0; j < classes.columnCount; ++j) {
            if (j > 0) std::fputs(", ", out);
            put_json(out, reweigh_class_value(classes, row.k, j));
          }
          std::fputc(']', out);
        }
        std::fputs(", ", out);
      }
      std::fprintf(out, "\"tuples\": %d", row.tuples);
      put_numbers(out, row, total,
                  {", \"weight_before\": ", ", \"weight_after\": ", ", \"percent_before\": ",
                   ", \"percent_after\": "});
      std::fputc('}', out);
    }
    std::fputs("}\n", out);
    return;
  }

  const auto cell_width = [](const char* f, auto value) {
    return std::snprintf(nullptr, 0, f, value);
  };
  // Column widths: the widest of heading and cells, in characters; the class column is left
  // aligned.
  int widths[6] = {5, 6, 13, 12, 12, 11};  // "class", "tuples", ... as headed below
  for (int r = 0; r <= count; ++r) {
    const ClassRow row = row_at(r);
    widths[0] = std::max(widths[0], characters(name_of(row)));
    widths[1] = std::max(widths[1], cell_width("%d", row.tuples));
    widths[2] = std::max(widths[2], cell_width("%.7g", row.before));
    widths[3] = std::max(widths[3], cell_width("%.7g", row.after));
  }
  put_padded(out, "class", widths[0]);
  std::fprintf(out, "  %*s  %*s  %*s  %*s  %*s\n", widths[1], "tuples", widths[2], "weight before",
               widths[3], "weight after", widths[4], "share before", widths[5], "share after");
  for (int r = 0; r <= count; ++r) {
    const ClassRow row = row_at(r);
    put_padded(out, name_of(row), widths[0]);
    std::fprintf(out, "  %*d  %*.7g  %*.7g  %*.2f%%  %*.2f%%\n", widths[1], row.tuples, widths[2],
                 row.before, widths[3], row.after, widths[4] - 1, share(row.before, total.before),
                 widths[5] - 1, share(row.after, total.after));
  }
}

}  // namespace tabkit
