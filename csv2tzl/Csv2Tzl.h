// The converter: delimited text into a tazel file and back.
//
// main builds one converter from the input mode and the column-definition
// string (make), writes the input settings into parser(), and runs exactly
// one conversion.  Every failure comes back as a Status: main prints its
// one line on standard error and exits with its status (1, or 10 for a
// schema without columns).  A load that fails after the output was created
// leaves its writer open, as the failure found it, until the process ends
// (see csv2tzl).
#ifndef QORM_CSV2TZL_H
#define QORM_CSV2TZL_H

#include <memory>

#include "CsvParser.h"
#include "Status.h"
#include "TzlSchema.h"

// Set by -v: progress lines on standard error.
extern int verbose;

namespace qorm {

class Csv2Tzl {
public:
    // A converter for the column-definition string cols, which must stay
    // valid as long as the converter: *out is set on success, else left
    // alone and the failure says why the schema does not parse.
    static Status make(CsvParser::Mode mode, const char* cols, std::unique_ptr<Csv2Tzl>* out);
    // As make, for a definition known to parse.
    Csv2Tzl(CsvParser::Mode mode, const char* cols);
    Csv2Tzl(const Csv2Tzl&) = delete;
    Csv2Tzl& operator=(const Csv2Tzl&) = delete;

    CsvParser& parser() { return m_parser; }

    // Text (ifn, none: "/dev/stdin") into a new tazel file (ofn, none:
    // "/dev/stdout").  *ret_nrow (OUT, may be null): the rows appended, set
    // on success.  After a failure once the output exists, the writer is
    // kept open and unfinished: the process's exit writes out what its
    // stream buffers, as if the process had stopped there, and an output
    // written through a temporary has already been removed.
    Status csv2tzl(const char* ifn, const char* ofn, int64_t* ret_nrow = nullptr);
    // A tazel file or split directory (ifn) printed as comma-separated
    // lines (ofn).  *ret_nrow (OUT, may be null): the rows printed.
    Status tzl2csv(const char* ifn, const char* ofn, int64_t* ret_nrow = nullptr);

private:
    TzlSchema m_schema;
    CsvParser m_parser;
    tzl_t* m_failed_writer = nullptr; // a writer given up on, never closed
};

} // namespace qorm

#endif
