/* A POST without command: the entity's .tzl files as a
 * page stream (pagestream.h). */
#ifndef HUTCHD_SCAN_H
#define HUTCHD_SCAN_H

#include "htreply.h"
#include "postbody.h"

/* Streams the .tzl files of the entity directory dpath, in directory
 * order.  Count-only when colname and cond are both null (the fragment is
 * then ignored); otherwise every qualifying row group of each file is one
 * batch of the named columns, in the order the request names them.  The
 * lists and the fragment stay the caller's and are only read.
 * Returns null when the whole stream with end marker went out, else an
 * error text (a complete error reply before the first chunk, raw bytes
 * after it). */
const char* do_scan(htreply_t* reply, const char* dpath, colname_t* colname, cond_t* cond,
                    fragment_t* frag);

#endif
