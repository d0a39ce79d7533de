// The parser's input over a file descriptor.
#ifndef QORM_FILEREADER_H
#define QORM_FILEREADER_H

#include <stdint.h>

#include "Reader.h"

namespace qorm {

class FileReader : public Reader {
public:
    // Takes ownership of fd (-1 for none): the destructor closes it.
    explicit FileReader(int fd) : m_fd(fd) {}
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Fills the whole buffer unless the input ends first: the count, 0 at
    // the end, or the negative result of a failing read.
    int64_t read(char* buf, int64_t bufsz) override;

private:
    int m_fd;
};

} // namespace qorm

#endif
