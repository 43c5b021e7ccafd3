// errors: the result codes of the table library and the message texts shared with the programs.
//
// Library calls report failures as negative int results; ErrorCode names them, and err_code
// gives the int value of a name. The codes 0 to -5 have the same message in the library
// (as_errmsg) and in the programs, which print them too: their texts are kept here once. The
// codes -6 to -15 are left to the programs' command lines and their own messages; -16 to -21 and
// -25 to -27 are the format errors of the record reader and writer, whose texts as_errmsg keeps.

#ifndef TABLE_ERRORS_H_
#define TABLE_ERRORS_H_

namespace tabkit {

// Results of as_read (also kept in a set's lastError), of opening a reader or writer, and the
// codes as_errmsg knows.
enum class ErrorCode : int {
  NoError = 0,
  EndOfInput = 1,  // no further record
  NoMemory = -1,
  CannotOpen = -2,
  ReadFailed = -3,
  WriteFailed = -4,
  StdinTwice = -5,
  DuplicateAttribute = -16,
  MissingAttribute = -17,
  FieldCount = -18,
  EmptyField = -19,
  InvalidValue = -20,
  UnknownError = -21,
  // -22 to -24 are statuses of the programs' own (reweigh's weight sum, the -u check, reweigh's
  // weights out of range): no codes of the library.
  QuoteNotClosed = -25,  // the input ends inside a quoted field
  TextAfterQuote = -26,  // other text than blanks between a closing quote and the separator
  Unwritable = -27,      // as_write: a record would not read back (missingName: its column)
  Unescapable = -28,     // as_write: with backslash escapes, a value that cannot be quoted
};

// The int value of a code: err_code(ErrorCode::NoMemory) == -1.
constexpr int err_code(ErrorCode code) { return static_cast<int>(code); }

// Number of codes with a shared message: 0 to -(err_sharedcount - 1).
inline constexpr int err_sharedcount = 6;
// The shared messages, indexed by the negated code; "%s" stands for the file name.
inline constexpr const char* err_shared[err_sharedcount] = {
    /*  0 */ "no error",
    /* -1 */ "not enough memory",
    /* -2 */ "cannot open file %s",
    /* -3 */ "read error on file %s",
    /* -4 */ "write error on file %s",
    /* -5 */ "double assignment of standard input",
};

}  // namespace tabkit

#endif  // TABLE_ERRORS_H_
