// The converter's column schema, parsed from a definition
// string.
#ifndef QORM_TZLSCHEMA_H
#define QORM_TZLSCHEMA_H

#include <stdint.h>

#include "Status.h"
#include "tzl.h"

namespace qorm {

class TzlSchema {
public:
    // Parses cols; status() tells whether it parsed.  An empty definition
    // gives 0 columns; one that does not parse gives 0 columns too.
    explicit TzlSchema(const char* cols);
    ~TzlSchema();
    TzlSchema(const TzlSchema&) = delete;
    TzlSchema& operator=(const TzlSchema&) = delete;

    // Success, or "ERROR: bad config value for 'column': " and which word
    // is wrong and why ("unknown type cstring for column a"), status 1.
    Status status() const;
    // Success, or a failure naming the first column whose name an earlier
    // column has already (status 1): a file of two columns of one name
    // could never be read back by name.
    Status check_unique_names() const;

    int32_t ncols() const { return m_ncols; }
    const tzl_coldef_t* coldef() const { return m_cdef; }

private:
    int32_t m_ncols;
    tzl_coldef_t* m_cdef;       // from tzl_coldef_parse_ex, released with free
    int m_rc;                   // the result of tzl_coldef_parse_ex
    tzl_coldef_fault_t m_fault; // what is wrong when m_rc is TZL_ERR_INVAL
    const char* m_cols;         // the definition string; the caller's
};

} // namespace qorm

#endif
