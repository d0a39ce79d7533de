/* What the sampler and the concatenator share to copy rows of
 * one or more files into a new file with the first file's columns: the
 * schema copy, the output writer and the column requirements of each input.
 * Every routine ends the process with its message on failure. */
#ifndef TZLCOPY_H
#define TZLCOPY_H

#include "tzl.h"

/* Copies the column definitions of fname into a malloc'd array
 * (*ret_coldef, *ret_ncol records, in file order).  The copy is needed
 * because the scan's array dies with the scan.  Messages:
 * "ERROR: cannot open scan on %s: WHY\n", "ERROR: cannot retrieve coldef\n",
 * "ERROR: out of memory\n", and for a file with two columns of one name
 * "ERROR: tzl_scan_add_required failed on %s: two columns named NAME\n". */
void tzlcopy_coldef(const char* fname, int* ret_ncol, tzl_coldef_t** ret_coldef);

/* The output's path: the writer writes through it, and a failed writer
 * call names it (tool_writer_failed). */
#define TZLCOPY_OUTPUT "/dev/stdout"

/* Makes the output writer with the given columns: with `stream` a stream
 * writer on standard output (data only), else a whole file through the
 * path TZLCOPY_OUTPUT, which the writer never removes.  Messages:
 * "ERROR: cannot create tzl file on stdout\n",
 * "ERROR: tzl_create_column failed\n". */
tzl_t* tzlcopy_output(bool stream, int ncol, const tzl_coldef_t* coldef);

/* Requires every output column from the scan of fname, by name and with
 * the identical full type code, in output order, so pages come back in the
 * output's order whatever the input's order and extra columns.  Messages:
 * "ERROR: tzl_scan_add_required failed on %s: WHY\n" (fname, and why as
 * tool_require_failed tells it); and typlen_fmt (with the type code and
 * fname) for a type without stored width. */
void tzlcopy_require(tzl_scan_t* sc, const char* fname, int ncol, const tzl_coldef_t* coldef,
                     const char* typlen_fmt);

/* Opens a scan on fname and requires the output columns from it
 * (tzlcopy_require, with its messages).  An input that does not open ends
 * the process with open_fmt (the path and why, from tool_open_reason). */
tzl_scan_t* tzlcopy_open(const char* fname, int ncol, const tzl_coldef_t* coldef, const char* open_fmt,
                         const char* typlen_fmt);

/* Checks, before anything is written, that each of the nfile inputs holds
 * every output column (tzlcopy_open, with its messages), so that a run
 * that would stop at a later input fails with nothing written. */
void tzlcopy_check_inputs(int nfile, char* const* fname, int ncol, const tzl_coldef_t* coldef,
                          const char* open_fmt, const char* typlen_fmt);

/* The buffers every copied row passes through: the row cursor over the
 * pages of the output columns and the row's gathered values and null
 * flags.  Made once per input, never per row; tzlcopy_rowbuf_init ends
 * the process when out of memory. */
typedef struct tzlcopy_rowbuf_t {
    tzl_rowcur_t cur;     /* over col */
    tzl_colcur_t* col;    /* one page cursor per output column */
    tzl_datum_t* datum;   /* the row, as tzl_append takes it */
    bool* isnull;
} tzlcopy_rowbuf_t;
void tzlcopy_rowbuf_init(tzlcopy_rowbuf_t* rb, int ncol);
void tzlcopy_rowbuf_free(tzlcopy_rowbuf_t* rb);

#endif
