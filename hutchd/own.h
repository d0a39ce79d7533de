/* Owners for what a handler makes while it serves one request.
 *
 * A handler holds each thing it made in one of these from the moment it
 * exists, so every return, early or not, releases exactly what was made
 * and no return lists it by hand.  release() hands a thing on to a caller
 * that takes it over; a null handle is never released.  Here are the owners
 * of what the system and the library make; each module of the daemon
 * declares the owners of its own things beside them, so this header
 * includes none of the daemon's. */
#ifndef HUTCHD_OWN_H
#define HUTCHD_OWN_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "tzl.h"

/* Releases through F, the handle's own free or close function. */
template <auto F>
struct release_with {
    template <class T>
    void operator()(T* p) const { F(p); }
};

template <class T>
using heap_own = std::unique_ptr<T, release_with<free>>;
using str_own = std::unique_ptr<char, release_with<free>>;
using scan_own = std::unique_ptr<tzl_scan_t, release_with<tzl_scan_close>>;
using file_own = std::unique_ptr<FILE, release_with<fclose>>;
using dir_own = std::unique_ptr<DIR, release_with<closedir>>;

#endif
