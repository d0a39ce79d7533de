#include "TzlSchema.h"

#include <stdio.h>
#include <stdlib.h>

#include "FS.h"

namespace qorm {

TzlSchema::TzlSchema(const char* cols) : m_ncols(0), m_cdef(nullptr) {
    int n = 0;
    if (tzl_coldef_parse(&m_cdef, &n, cols) != TZL_OK) {
        fprintf(stderr, "ERROR: tzl_coldef_parse failed\n");
        fprintf(stderr, "    colstr was '%s'\n", cols);
        OS::exit(1);
    }
    m_ncols = n;
}

TzlSchema::~TzlSchema() {
    free(m_cdef);
}

} // namespace qorm
