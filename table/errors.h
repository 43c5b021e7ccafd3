// errors: the result codes of the table library and their message texts, in one table.
//
// Library calls report failures as negative int results; ErrorCode names them, err_code gives
// the int value of a name and err_text its message. The programs print the same texts for these
// codes and exit with the code's absolute value. Code ranges: 0 to -5 are the file and memory
// failures, -16 to -21 and -25 to -28 the format errors of the record reader and writer (their
// messages start with the position of the field concerned), -24 a weight that cannot be stored.
// The programs add the codes of their command lines (-6 to -8, cli/cli.h), their own from -9 on
// (reweigh's reach -16, the status of a duplicate attribute too) and the statuses 22 and 23.

#ifndef TABLE_ERRORS_H_
#define TABLE_ERRORS_H_

#include <cstddef>

namespace tabkit {

// Results of as_read (also kept in a set's lastError), of opening a reader or writer, of
// tab_reduce and tab_balance, and the codes as_errmsg knows.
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
  WeightOutOfRange = -24,  // tab_reduce, tab_balance: a weight is no finite float
  QuoteNotClosed = -25,    // the input ends inside a quoted field
  TextAfterQuote = -26,    // other text than blanks between a closing quote and the separator
  Unwritable = -27,        // as_write: a record would not read back (missingName: its column)
  Unescapable = -28,       // as_write: with backslash escapes, a value that cannot be quoted
};

// The int value of a code: err_code(ErrorCode::NoMemory) == -1.
constexpr int err_code(ErrorCode code) { return static_cast<int>(code); }

// A code's message: "%s" stands for the one argument the code has (the file name, the attribute
// name or the field text); positioned messages are preceded by the field's position.
struct ErrorText {
  ErrorCode code;
  const char* text;
  bool positioned;
};

inline constexpr ErrorText err_texts[] = {
    {ErrorCode::NoError, "no error", false},
    {ErrorCode::NoMemory, "not enough memory", false},
    {ErrorCode::CannotOpen, "cannot open file %s", false},
    {ErrorCode::ReadFailed, "read error on file %s", false},
    {ErrorCode::WriteFailed, "write error on file %s", false},
    {ErrorCode::StdinTwice, "double assignment of standard input", false},
    {ErrorCode::DuplicateAttribute, "duplicate attribute '%s'", true},
    {ErrorCode::MissingAttribute, "missing attribute '%s'", true},
    {ErrorCode::FieldCount, "wrong number of fields/columns", true},
    {ErrorCode::EmptyField, "field/column is empty", true},
    {ErrorCode::InvalidValue, "invalid attribute value '%s'", true},
    {ErrorCode::UnknownError, "unknown error", false},
    {ErrorCode::WeightOutOfRange, "weight out of range", false},
    {ErrorCode::QuoteNotClosed, "quote not closed before the end of the input", true},
    {ErrorCode::TextAfterQuote, "text after the closing quote of '%s'", true},
    {ErrorCode::Unwritable,
     "a field of the first column '%s' would read back as a comment: no blank or quote "
     "character to write it",
     false},
    {ErrorCode::Unescapable,
     "a field of column '%s' cannot be written with backslash escapes: it ends in a backslash "
     "or has one before a quote",
     false},
};

// The message of Unwritable for a field that has no form at all that reads back as the same
// value (the set's unwritableValue); the entry of the code is that of a first field that would
// read back as a comment.
inline constexpr const char* err_unwritable_value =
    "a field of column '%s' would not read back as the same value: no quote character to write it";

// The entry of code; every code without one of its own has that of UnknownError.
constexpr const ErrorText& err_entry(int code) {
  for (const ErrorText& entry : err_texts)
    if (err_code(entry.code) == code) return entry;
  return err_entry(err_code(ErrorCode::UnknownError));
}
// The message text of code (its format, with "%s" for its argument).
constexpr const char* err_text(int code) { return err_entry(code).text; }

// Writes the position of a field in a file, "name:record(field)", into buffer (size bytes with
// the NUL, cut as snprintf cuts). Messages about a field start with it and ": ". Returns the
// length of the whole position, cut or not.
std::size_t err_position(char* buffer, std::size_t size, const char* name, std::size_t record,
                         std::size_t field);

// Writes the message of code into buffer: the position (name, record, field) and ": " first if
// the code's message is positioned and name is given, then the text with arg for its "%s", every
// byte below 32 and the byte 127 shown as "\xNN" (the file name and the field text come from the
// input). Cut to size bytes with the NUL as snprintf cuts; a message whose position alone does
// not fit is the cut position. A text given is the format in place of the code's own. Returns
// buffer.
char* err_format(char* buffer, std::size_t size, int code, const char* arg, const char* name,
                 std::size_t record, std::size_t field, const char* text = nullptr);

}  // namespace tabkit

#endif  // TABLE_ERRORS_H_
