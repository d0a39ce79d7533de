// The converter: delimited text into a tazel file and back.
//
// main builds one converter from the input mode and the column-definition
// string, writes the input settings into parser(), and runs exactly one
// conversion.  Every failure of a conversion prints one line on standard
// error and ends the process (status 1, or 10 for a schema without
// columns); the conversions return only on success.
#ifndef QORM_CSV2TZL_H
#define QORM_CSV2TZL_H

#include "CsvParser.h"
#include "TzlSchema.h"

// Set by -v: progress lines on standard error.
extern int verbose;

namespace qorm {

class Csv2Tzl {
public:
    Csv2Tzl(CsvParser::Mode mode, const char* cols);
    Csv2Tzl(const Csv2Tzl&) = delete;
    Csv2Tzl& operator=(const Csv2Tzl&) = delete;

    CsvParser& parser() { return m_parser; }

    // Text (ifn, none: "/dev/stdin") into a new tazel file (ofn, none:
    // "/dev/stdout").  Returns the rows appended.
    int csv2tzl(const char* ifn, const char* ofn);
    // A tazel file or split directory (ifn) printed as comma-separated
    // lines (ofn).  Returns the rows printed.
    int tzl2csv(const char* ifn, const char* ofn);

private:
    TzlSchema m_schema;
    CsvParser m_parser;
};

} // namespace qorm

#endif
