/* What the JSON body of a POST at entity level asks for, and
 * reading it out of the body.
 *
 * The POST handler builds these from the body and owns them: the lists and
 * every string in them are heap copies, freed with colname_free,
 * cond_free and command_clear after the scan or the
 * command it hands them to has returned.  The scan and the commands only
 * read them.  Strings are the decoded text of a JSON string (escapes,
 * \uXXXX and surrogate pairs to UTF-8); a string with a bad escape, a lone
 * surrogate, a raw control byte or an escaped NUL refuses the body.
 *
 * Body keys (all optional, each an array):
 *   "column":    ["name", ...]                  -> colname_t list, in order
 *   "condition": [["col", "op"(, "lit" | ["lit", ...])], ...] -> cond_t list
 *   "command":   ["word", ...] (at most 49)     -> command_t
 *   "fragment":  [id, nfrag] (two JSON integers) -> fragment_t
 * A condition's third element is as its operator takes it: one string for
 * a comparison; a list for "in" (none: the empty list); none or the empty
 * list for "isnull" and "isnotnull".  A word that is no operator is left to
 * the scan.  Nothing nests deeper than an "in" list (four levels).
 */
#ifndef HUTCHD_POSTBODY_H
#define HUTCHD_POSTBODY_H

#include "htlimits.h"

/* One requested column. */
typedef struct colname_t {
    char* name;             /* column name */
    struct colname_t* next; /* next requested column, or null */
} colname_t;

/* One condition; the scan reads its operator word with cond_op. */
typedef struct cond_t {
    char* colname;       /* column the condition tests */
    char* op;            /* operator word, e.g. "==", "in", "isnull" */
    int narg;            /* number of literals in arg */
    char** arg;          /* narg literal texts; null when no third element */
    struct cond_t* next; /* next condition, or null */
} cond_t;

/* The command; argc 0 means none.  No null entry ends argv. */
typedef struct command_t {
    int argc;                     /* number of words, the name included */
    char* argv[COMMAND_MAXARGV];  /* the words in body order */
} command_t;

/* One fragment of the row groups: those whose number % nfrag == id. */
typedef struct fragment_t {
    int id;    /* wanted remainder */
    int nfrag; /* divisor; 0 means no fragment */
} fragment_t;

/* The scan's operator (a TZL_OP_* of tzl.h) that word names: the symbols
 * byte for byte, the letter words in any case; 0 for a word that names
 * none. */
int cond_op(const char* word);

/* Free a whole list; a null list is skipped. */
void colname_free(colname_t* lst);
void cond_free(cond_t* lst);

/* Frees the command's words; argc becomes 0. */
void command_clear(command_t* cmd);

/* Tokenizes the body (body[bodysz] must be NUL) and walks it into the four
 * structures.  The body is one JSON object, white space around it and
 * nothing else; the whole body is checked to be JSON before any key is
 * given meaning, so a body that is not JSON is refused as such whatever its
 * keys.  On success returns null; *ret_colname and *ret_cond hold the
 * lists (null when empty), *cmd and *frag are filled ({0} when absent).  On
 * failure returns "400 Bad Request - invalid content: WHAT" (what is wrong:
 * "not JSON at byte N", "unknown key "K"", "condition N: ...", ...),
 * "400 Bad Request - invalid fragment [ID, COUNT]" (two integers that name
 * no fragment) or "500 Internal Server Error - out of memory", and
 * everything built so far is freed (the lists null, argc 0). */
const char* parse_entity_request(colname_t** ret_colname, cond_t** ret_cond, command_t* cmd,
                                 fragment_t* frag, const char* body, int bodysz);

#include "own.h"

using colname_own = std::unique_ptr<colname_t, release_with<colname_free>>;
using cond_own = std::unique_ptr<cond_t, release_with<cond_free>>;

/* The words of a command, freed with it. */
struct command_own {
    command_t cmd = {};
    command_own() = default;
    command_own(const command_own&) = delete;
    command_own& operator=(const command_own&) = delete;
    ~command_own() { command_clear(&cmd); }
};

#endif
