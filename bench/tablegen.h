// tablegen: deterministic generator of benchmark tables of short nominal values.
//
// A generated table has columns - 1 attribute columns named c1, c2, ... and a last column named
// "class". Each attribute column has a domain of 2 to 200 values (the sizes spread evenly on a
// log scale over the columns, in an order drawn from the seed); values are drawn with unequal
// frequencies, the frequent ones 2 letters long and rarer ones up to 6. The class column has 3 to
// 5 classes of unequal frequency. Rows are a stream: the first n rows of a longer table are the
// table of n rows, so tables of different sizes share their distribution. Everything follows
// from the seed through a splitmix64 generator of its own, independent of the library's random
// numbers. With repeat(n), rows are drawn from n distinct rows instead (a table of many equal rows,
// the case of combining equal rows). The generator is a plain value; it owns nothing outside
// itself.

#ifndef BENCH_TABLEGEN_H_
#define BENCH_TABLEGEN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tabkit {

class TableGenerator {
 public:
  // REQUIRES: columns >= 2.
  TableGenerator(int columns, std::uint64_t seed);

  // Appends the header record (c1 ... class) and a line end.
  void header(std::string& out) const;
  // Appends the next row: values separated by single spaces, then a line end.
  void row(std::string& out);
  // From now on, row() repeats n distinct rows (the next distinct rows of the stream): first
  // each of them once, in order, then one drawn uniformly per row. If the columns' domains
  // allow fewer distinct rows (or 100 * n draws find no more), it repeats those found. Returns
  // the number of distinct rows. n = 0 returns to the stream of fresh rows.
  std::size_t repeat(std::size_t n);
  // Appends a frequency file for the class column: a comment line, then one "class frequency"
  // record per class, with the frequencies in the reverse order of the classes' shares in the
  // table (the rarest class is asked to become the most frequent).
  void frequencies(std::string& out) const;

  int columns() const { return static_cast<int>(domains_.size()) + 1; }

 private:
  struct Domain {
    std::vector<std::string> names;  // value names by identifier
  };

  std::uint64_t next();          // splitmix64 step
  void fresh(std::string& out);  // appends a new row of the stream

  std::uint64_t state_;
  std::vector<Domain> domains_;          // attribute columns
  std::vector<std::string> classes_;     // class names
  std::vector<std::uint64_t> classCut_;  // cumulative class shares scaled to 2^32
  std::vector<std::string> pool_;        // the rows repeat() repeats, each with its line end
  std::size_t poolNext_ = 0;             // rows of the pool written in order so far
};

}  // namespace tabkit

#endif  // BENCH_TABLEGEN_H_
