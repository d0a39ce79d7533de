/* The GET handler: listings and file metadata in JSON. */
#ifndef HUTCHD_GET_H
#define HUTCHD_GET_H

#include "hutchd.h"

/* Handler of the form in hutchd.h. */
const char* do_get(htrequest_t* req, htreply_t* reply);

#endif
