// The parser's loops over the SSE4.2 string search.
//
// Only the loops are built for SSE4.2 (so that pcmpistrm inlines into
// them); the rest of the program stays portable and the parser calls these
// only when the CPU has SSE4.2.  Everything this file includes besides the
// loops comes first, outside the SSE4.2 region.
#include <string.h>

#include <string>
#include <vector>

#include "CsvParser.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.2")
#endif

#include "CsvParserImpl.h"

namespace qorm {

bool CsvParser::next_line_sse42() {
    return next_line_t<SearchSse42>();
}

} // namespace qorm

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
