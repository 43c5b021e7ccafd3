// progress: a live share of the input read, or the bytes written, after a progress message.
//
// When standard error is a terminal, the programs show after "reading NAME ... " how much of the
// table file has been read (percent of a regular file, for a compressed one the position in
// the raw file against its size; bytes and records of a stream), and after "writing NAME ... "
// the bytes written, a few times a second. The text is erased before the message goes on, so
// the line ends as it would without it. Not on a terminal, nothing is shown and nothing is
// hooked into the streams: the messages are those of a run without it.
//
// The display is one per process (the programs show one message line at a time).

#ifndef CLI_PROGRESS_H_
#define CLI_PROGRESS_H_

#include <cstdio>

#include "table/tabread.h"

namespace tabkit {

// Whether standard error is a terminal (checked once).
bool cli_progress_terminal();
// Whether the descriptor fd is the terminal that standard error is: progress text there would
// be mixed into what is written to fd.
bool cli_progress_shares(int fd);
// Shows the progress of reading from reader's stream, whose raw file (before any decompression)
// is the descriptor rawFd, until cli_progress_end. Ends a display in progress first.
void cli_progress_read(TableReader* reader, int rawFd, bool compressed);
// A stream that passes everything written to stream on and shows the bytes written until
// cli_progress_end; closing it closes stream (standard output and error are flushed instead).
// Returns stream itself if such a stream cannot be made.
std::FILE* cli_progress_write(std::FILE* stream);
// Erases the text shown and stops updating it (the reader's hook stays set but does nothing
// more, so the reader may already be freed). No-op without a display.
void cli_progress_end();

}  // namespace tabkit

#endif  // CLI_PROGRESS_H_
