// Placeholder handlers: every method answers "404 Not Found" until the
// real handlers replace this file.
#include "hutchd.h"

const char* do_post(htrequest_t*, htreply_t*) { return HT_ERR_404; }
const char* do_get(htrequest_t*, htreply_t*) { return HT_ERR_404; }
const char* do_put(htrequest_t*, htreply_t*) { return HT_ERR_404; }
const char* do_delete(htrequest_t*, htreply_t*) { return HT_ERR_404; }
