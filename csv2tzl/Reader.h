// The input of the record parser.
#ifndef QORM_READER_H
#define QORM_READER_H

#include <stdint.h>

namespace qorm {

// One operation: place up to bufsz bytes at buf and return how many were
// placed, 0 at the end of the input, a negative number on failure.  A short
// count is not the end of the input; only 0 is.  Implementations are never
// destroyed through this interface, hence no virtual destructor.
class Reader {
public:
    virtual int64_t read(char* buf, int64_t bufsz) = 0;

protected:
    ~Reader() = default;
};

} // namespace qorm

#endif
