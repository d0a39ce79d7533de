// The converter's output path, written so that a run that
// fails leaves the earlier file under that name as it was.
//
// A regular file (or a name not there yet) is written to a hidden
// temporary beside it, ".<name>.XXXXXX", which commit() makes durable and
// renames over the name once the writer has closed it whole.  Until then
// the temporary is removed however the process ends: exit() (every error
// of the converter ends that way) or SIGINT, SIGTERM and SIGHUP, whose
// handler only unlinks and then lets the signal end the process.  A
// SIGKILL leaves the temporary behind; the name still holds the old file.
// From the rename on, those signals are held until the process exits: the
// new file is in place and the run ends as it would have without them.
//
// Everything else is written in place: "/dev/stdout" (the
// writer's own rule: the process's standard output), a pipe, a device, a
// path that cannot be examined, a file the process may not write or that
// another user owns, or a file beside which no temporary can be made (a
// writable file in a directory that is not).
//
// The final file gets the permissions an in-place write would have left:
// an existing file keeps its mode and group (where the process may set
// it); a new one gets 0666 less the umask.  A path through a symbolic link
// replaces the file the link points to, never the link.  Other hard links
// of an existing file keep the earlier content.
//
// One output per process: the temporary is kept in static storage for the
// signal handler.
#ifndef QORM_OUTPUTFILE_H
#define QORM_OUTPUTFILE_H

#include <string>

namespace qorm {

class OutputFile {
public:
    // Chooses how path is written and, for a regular file, makes the
    // temporary.  Never fails: where no temporary can be made the path is
    // written in place, and opening it reports what is wrong.
    explicit OutputFile(const char* path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The path to open for writing: the temporary, or path itself.
    const char* write_path() const;
    // A descriptor of the temporary (-1 when written in place), open for
    // writing at offset 0; it stays the OutputFile's.
    int fd() const { return m_fd; }
    // After the writer closed its stream on write_path(): flushes the
    // temporary to the disk and renames it over the path.  True on success
    // (and always when written in place); false with errno set, the
    // temporary then removed and the earlier file left alone.  A commit
    // that renamed leaves SIGINT, SIGTERM and SIGHUP blocked for the rest
    // of the process: the run is done, and one arriving now stays pending
    // until the process exits with its own status.
    bool commit();

private:
    std::string m_path;   // as given
    std::string m_target; // the file the rename replaces
    int m_fd;             // the temporary, -1 when written in place
};

} // namespace qorm

#endif
