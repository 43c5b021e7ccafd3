// output: the output file of a table program, replaced only by a complete output.
//
// A program that writes its table over a file (its own input file, say) must not leave half a
// table behind when writing fails part-way (disk full, file size limit). A regular output file
// is therefore written to a temporary file in the same folder, which replaces the target by
// rename only after everything was written and closed; on any failure the temporary file is
// removed and the target stays as it was (or absent). Standard output, a name of an open
// descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one), devices, FIFOs and
// sockets are written directly: the first two through the descriptor itself, whose offset and
// append mode stay as they are. Opening and committing are two steps over a plain stream, so that a
// caller may put a stream of its own (one that compresses, say) between them.
//
// A CliOutput holds the paths in place: nothing is allocated but the stream buffer, and
// without memory for it the stream keeps its default one.

#ifndef CLI_OUTPUT_H_
#define CLI_OUTPUT_H_

#include <climits>
#include <cstdio>

namespace tabkit {

struct CliOutput {
  bool replace = false;           // the stream is the temporary file, renamed to target
  char target[PATH_MAX] = "";     // the file the temporary file replaces (a link's file)
  char temporary[PATH_MAX] = "";  // the temporary file, while it exists
  char* buffer = nullptr;         // the stream's buffer, freed once the stream is closed
};

// 0 when the folder the output name would be made in exists (also for "" and a name without a
// folder), else the errno of looking it up (ENOENT, ENOTDIR, ...): checked before any input is
// read, so that a mistyped folder does not cost the reading.
int cli_output_folder(const char* name);

// Opens the output name: "" is the standard output; a name of a descriptor of this process is
// a copy of that descriptor (of another process's, opened as it is); an existing file that is
// no regular file (device, FIFO, socket) is opened as it is; a regular file, or a new one, is a
// temporary file in the folder of the target (of the file a symbolic link names), with the
// permissions and owner of the target, or those a new file gets. An existing target that cannot be
// written fails as it would when opened; where no temporary file can be made in that folder, the
// target itself is opened. While a temporary file exists, a hang-up, interrupt, termination or file
// size signal of default disposition removes it before it ends the process. Returns the stream, or
// null if the output cannot be opened (nothing is left behind then).
std::FILE* cli_output_open(CliOutput* output, const char* name);

// Finishes the output written through stream (the stream of cli_output_open, or one that owns
// it and closes it when closed): the standard output is flushed, any other stream closed. If
// failed is false, the stream reports no error and closing succeeds, the temporary file
// replaces the target; otherwise the temporary file is removed and the target stays as it was.
// Returns 0, or -1 if the output is not complete.
int cli_output_commit(CliOutput* output, std::FILE* stream, bool failed);

}  // namespace tabkit

#endif  // CLI_OUTPUT_H_
