#include "TzlSchema.h"

#include <stdlib.h>

#include <string>
#include <unordered_set>

namespace qorm {

TzlSchema::TzlSchema(const char* cols) : m_ncols(0), m_cdef(nullptr), m_rc(TZL_OK), m_cols(cols) {
    int n = 0;
    m_rc = tzl_coldef_parse(&m_cdef, &n, cols);
    if (m_rc == TZL_OK) m_ncols = n;
}

TzlSchema::~TzlSchema() {
    free(m_cdef);
}

Status TzlSchema::status() const {
    if (m_rc == TZL_OK) return Status();
    return Status::fail(1, "ERROR: tzl_coldef_parse failed\n    colstr was '%s'\n", m_cols);
}

Status TzlSchema::check_unique_names() const {
    std::unordered_set<std::string> seen;
    for (int32_t i = 0; i < m_ncols; i++)
        if (!seen.insert(m_cdef[i].name).second)
            return Status::fail(1, "ERROR: repeated column name '%s'\n", m_cdef[i].name);
    return Status();
}

} // namespace qorm
