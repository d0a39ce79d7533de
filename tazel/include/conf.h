/* Configuration files of "key = value" / "key: value" lines.
 * conf_load keeps every entry in file order; conf_get finds the first.
 *
 * Syntax: key and value split at the first ':' or '=' and trimmed of
 * spaces, tabs and carriage returns; a line whose first remaining character
 * is '#' or '!' is a comment; a value ending in a backslash that is not
 * itself escaped (an odd run of them) continues on the next line, and an
 * empty or comment line ends it; values take the escapes \n, \r, \t,
 * \xHH, \ooo and \c (so a value written NULL\\ ends in one backslash).
 */
#ifndef TZL_CONF_H
#define TZL_CONF_H

typedef struct conf_t {
    int lineno;          /* line of the entry's first line, from 1 */
    char* key;           /* NUL-terminated, never empty */
    char* value;         /* NUL-terminated, escapes converted; may be empty */
    struct conf_t* next; /* the next entry in file order, or null */
} conf_t;

/* Reads the file fname, which may also be a pipe or a terminal (read to
 * its end), into a list of entries.  A line without separator or key is
 * skipped with the warning line "WARNING: conf file invalid line N ...
 * ignored.\n" on standard error.
 *   lst  OUT: set to null first; the list on success (null when the file
 *        has no entry), to be freed with conf_free.
 * Returns 0, or a positive errno value with *lst null and nothing
 * allocated: the open's or read's error, EISDIR, EFBIG (a file too large
 * to hold), EINVAL (a file that holds a zero byte: it is not text, UTF-16
 * for one), ENOMEM.
 * One UTF-8 byte order mark at the start of the file is skipped. */
int conf_load(conf_t** lst, const char* fname);
/* conf_load, and when it returns EINVAL for a zero byte, *ret_zero_line
 * (null allowed) is the number of the first line that holds one; else 0. */
int conf_load_ex(conf_t** lst, const char* fname, int* ret_zero_line);
/* The first entry of lst (null allowed) whose key equals key, or null.
 * The entry belongs to the list. */
conf_t* conf_get(conf_t* lst, const char* key);
/* Frees every entry of lst (null allowed). */
void conf_free(conf_t* lst);

#endif
