// The converter's column schema, parsed from a definition
// string.
#ifndef QORM_TZLSCHEMA_H
#define QORM_TZLSCHEMA_H

#include <stdint.h>

#include "tzl.h"

namespace qorm {

class TzlSchema {
public:
    // A string that does not parse prints "ERROR: tzl_coldef_parse failed"
    // with the string and exits with status 1; an empty definition gives 0
    // columns.
    explicit TzlSchema(const char* cols);
    ~TzlSchema();
    TzlSchema(const TzlSchema&) = delete;
    TzlSchema& operator=(const TzlSchema&) = delete;

    int32_t ncols() const { return m_ncols; }
    const tzl_coldef_t* coldef() const { return m_cdef; }

private:
    int32_t m_ncols;
    tzl_coldef_t* m_cdef; // from tzl_coldef_parse, released with free
};

} // namespace qorm

#endif
