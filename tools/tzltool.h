/* The command-line habits every file tool shares, and the one
 * way the reading tools open a file.
 *
 * A tool of one file operand and no options but -v leaves its command line
 * to tool_one_file.  Every other tool keeps its parsed command line in one
 * global `option` record, reads its options with getopt (whose own
 * diagnostics stay on) and has a `usage(msg)` routine built on tool_usage.  After the command line, every
 * failure is one line on standard error and an immediate exit with status 1:
 * nothing is closed or freed on the way out, because the process ends.
 */
#ifndef TZLTOOL_H
#define TZLTOOL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tzl.h"

/* Message framing of the usage text: the sampler's and the other tools'. */
#define TOOL_FRAME_SAMP "\n%s\n"
#define TOOL_FRAME "\n%s\n\n"

/* The name for the usage line: argv[0] as invoked, or name when argv[0] is
 * missing or empty (a program started through execve with no arguments at
 * all gets a null argv[0], or from newer kernels an empty one). */
const char* tool_pname(int argc, char** argv, const char* name);

/* Writes msg through frame, then text with pname (text holds one %s), to
 * standard error, and exits with status 1. */
[[noreturn]] void tool_usage(const char* frame, const char* msg, const char* text,
                             const char* pname);

/* Reads the options of a tool whose one flag is -v, counted into *verbose;
 * any other flag ends in usage("bad flag").  Returns the index in argv of
 * the first operand. */
int tool_flags_v(int argc, char** argv, int* verbose, void (*usage)(const char* msg));

/* The whole command line of a tool used as "[-v] filename": returns the
 * file operand.  A bad flag, no operand or more than one ends in the usage
 * text ("bad flag", "ERROR: missing filename", "ERROR: only one file
 * allowed") under the name tool_pname gives for name. */
const char* tool_one_file(int argc, char** argv, const char* name);

/* Why fname did not open as a table, for after a message's own text: rc
 * is what tzl_scan_open, tzl_filestat or tzlx_split returned, read with
 * errno as the call left it.  "not a tazel file", the system's reason
 * ("No such file or directory"), or for a pipe or device, which the
 * library reads only at chosen offsets, "the input must be a file that can
 * be read at any offset".  A constant or strerror text: print it before
 * the next call that may change it. */
const char* tool_open_reason(int rc, const char* fname);

/* Ends the process after the scan refused to require the column name,
 * saying why: "ERROR: tzl_scan_add_required failed" (with " on FNAME" when
 * fname is given), then ": no column NAME\n", ": two columns named
 * NAME\n", ": column NAME is TYPE, not TYPE\n" (only when typ, the full
 * type asked for, is given) or ": column NAME is listed twice\n". */
[[noreturn]] void tool_require_failed(tzl_scan_t* sc, const char* fname, const char* name,
                                      const tzl_typ_t* typ);

/* Requires the ncol columns of coldef from the scan by name, in order;
 * the first refused one ends the process through tool_require_failed. */
void tool_require_all(tzl_scan_t* sc, const char* fname, int ncol, const tzl_coldef_t* coldef);

/* Opens a scan on fname, or ends with "ERROR: cannot open scan on %s: WHY\n"
 * (WHY from tool_open_reason).
 * With ret_coldef (then ret_ncol too), also reads the column definitions,
 * or ends with "ERROR: cannot retrieve coldef\n": *ret_ncol (>= 0) records
 * in file order, an array that belongs to the scan and dies with it. */
tzl_scan_t* tool_open_scan(const char* fname, int* ret_ncol, const tzl_coldef_t** ret_coldef);

/* Starts cur over the pages of one fetch of a tool that required ncol
 * columns and returns the row count.  A fetch the tool cannot read ends
 * the process with "ERROR: internal error: npage == 0\n", "ERROR: internal
 * error: npage != ncol\n", "ERROR: page should not be compressed\n" or
 * "ERROR: page is corrupted\n", by the first page that is wrong. */
int32_t tool_rows_start(tzl_rowcur_t* cur, int ncol, int npage, tzl_page_t* const* page);

/* Ends the process with "ERROR: page is corrupted\n", status 1: a page
 * that the row cursor refused. */
[[noreturn]] void tool_corrupt(void);

/* printf-style message on standard error, then exit with status 1. */
[[noreturn]] void tool_die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Ends the process with "ERROR: <call> failed on <fname>: REASON\n",
 * status 1, for a writer call on the output fname ("/dev/stdout" for
 * standard output) that returned rc: the system's reason after an I/O
 * error (a full disk), "Cannot allocate memory" when memory ran out, else
 * the code. */
[[noreturn]] void tool_writer_failed(const char* call, const char* fname, int rc);

/* s as a message shows it, with its control bytes escaped (\n, \t, \x01
 * ...), so that a name read from a file or typed in a list never splits a
 * message over lines.  A malloc'd copy, for a message just before the
 * process ends: it is never freed. */
const char* tool_shown(const char* s);

/* malloc that never returns null: "ERROR: out of memory" ends the process.
 * A request of 0 bytes still gets a distinct block. */
void* tool_alloc(size_t n);

/* Flushes standard output; a failed write (full disk, closed pipe) ends the
 * process with an error instead of a status that claims success. */
void tool_stdout_done(void);

/* Writes at p the characters printf's "%.*g" gives for the finite double v
 * with precision prec (1 to 20), without a NUL, and returns the end: at
 * most TOOL_G_MAX characters. */
#define TOOL_G_MAX 32
char* tool_put_g(char* p, double v, int prec);

/* "00" to "99": the two digits of n at tool_dig2 + 2 * n, for the number
 * printers, which write two digits per division. */
extern const char tool_dig2[201];

/* A bool read from a file as its byte: any non-zero byte is true, and no
 * byte other than 0 or 1 is ever loaded as a bool. */
static inline bool tool_flag(const bool* b) {
    uint8_t v;
    memcpy(&v, b, 1);
    return v != 0;
}

#endif
