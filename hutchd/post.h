/* The POST handler.  A POST at entity level carries a
 * JSON body (postbody.h) that asks for a scan (scan.h) or for the sample
 * or meta command (command.h). */
#ifndef HUTCHD_POST_H
#define HUTCHD_POST_H

#include "hutchd.h"

/* Handler of the form in hutchd.h: scan, sample or meta. */
const char* do_post(htrequest_t* req, htreply_t* reply);

#endif
