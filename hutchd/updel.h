/* The PUT and DELETE handlers: uploading one
 * partition, removing one level of the store with everything below it. */
#ifndef HUTCHD_UPDEL_H
#define HUTCHD_UPDEL_H

#include "hutchd.h"

/* Handlers of the form in hutchd.h. */
const char* do_put(htrequest_t* req, htreply_t* reply);
const char* do_delete(htrequest_t* req, htreply_t* reply);

#endif
