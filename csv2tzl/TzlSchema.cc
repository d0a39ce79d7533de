/*
 * Parses a column definition once in the constructor and keeps the library's result code and fault
 * record, so status() can later build the error text without parsing again. check_unique_names()
 * walks only the parsed columns, so after a failed parse it finds none and succeeds; callers check
 * status() first.
 */
#include "TzlSchema.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>

namespace qorm {

TzlSchema::TzlSchema(const char* cols) : m_ncols(0), m_cdef(nullptr), m_rc(TZL_OK), m_cols(cols) {
    int n = 0;
    m_rc = tzl_coldef_parse_ex(&m_cdef, &n, cols, &m_fault);
    // The count is taken only on success, so a refused definition leaves zero columns.
    if (m_rc == TZL_OK) m_ncols = n;
}

TzlSchema::~TzlSchema() {
    free(m_cdef);
}

Status TzlSchema::status() const {
    if (m_rc == TZL_OK) return Status();
    const tzl_coldef_fault_t& f = m_fault;
    // The faulty word is the slice [off, off+len) of the definition, escaped so input bytes cannot
    // break the message over lines.
    const std::string word = shown(std::string(m_cols + f.off, f.len).c_str());
    const std::string name = shown(f.name);
    const char* w = word.c_str();
    const char* n = name.c_str();
    const char* head = "ERROR: bad config value for 'column': ";
    // The fault kind is read only for TZL_ERR_INVAL; any other code drops to the generic lines
    // after the switch.
    switch (m_rc == TZL_ERR_INVAL ? f.kind : TZL_COLDEF_FAULT_NONE) {
    case TZL_COLDEF_FAULT_TYPE: return Status::fail(1, "%sunknown type %s for column %s\n", head, w, n);
    case TZL_COLDEF_FAULT_FLAG: return Status::fail(1, "%sunknown flag %s for column %s\n", head, w, n);
    case TZL_COLDEF_FAULT_COMMA:
        return Status::fail(1, "%smissing comma between column %s and %s\n", head, n, w);
    case TZL_COLDEF_FAULT_NO_TYPE: return Status::fail(1, "%smissing type for column %s\n", head, n);
    case TZL_COLDEF_FAULT_NO_NAME: return Status::fail(1, "%smissing name of column %d\n", head, f.column);
    case TZL_COLDEF_FAULT_NO_COLUMN:
        return Status::fail(1, "%smissing column after the last comma\n", head);
    case TZL_COLDEF_FAULT_LONG_NAME:
        // The limit is the name buffer less its terminator.
        return Status::fail(1, "%sname of column %d is %zu bytes, longer than %zu\n", head, f.column, f.len,
                            sizeof f.name - 1);
    case TZL_COLDEF_FAULT_QUOTE: return Status::fail(1, "%sno closing double quote after \"%s\n", head, w);
    case TZL_COLDEF_FAULT_NONE: break;
    }
    if (m_rc == TZL_ERR_NOMEM) return Status::fail(1, "%s%s\n", head, strerror(ENOMEM));
    return Status::fail(1, "%stzlerror %d\n", head, m_rc);
}

Status TzlSchema::check_unique_names() const {
    std::unordered_set<std::string> seen;
    // insert fails on a repeat, so the later of two equal names is reported.
    for (int32_t i = 0; i < m_ncols; i++)
        if (!seen.insert(m_cdef[i].name).second)
            return Status::fail(1, "ERROR: repeated column name '%s'\n", shown(m_cdef[i].name).c_str());
    return Status();
}

} // namespace qorm
