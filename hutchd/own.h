/* Owners for what a handler makes while it serves one request.
 *
 * A handler holds each thing it made in one of these from the moment it
 * exists, so every return, early or not, releases exactly what was made
 * and no return lists it by hand.  release() hands a thing on to a caller
 * that takes it over; a null handle is never released. */
#ifndef HUTCHD_OWN_H
#define HUTCHD_OWN_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "postbody.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "vppath.h"

/* Releases through F, the handle's own free or close function. */
template <auto F>
struct release_with {
    template <class T>
    void operator()(T* p) const { F(p); }
};

template <class T>
using heap_own = std::unique_ptr<T, release_with<free>>;
using str_own = std::unique_ptr<char, release_with<free>>;
using dir_list_own = std::unique_ptr<dir_item_t, release_with<dir_free>>;
using vppath_own = std::unique_ptr<vppath_t, release_with<vppath_free>>;
using scan_own = std::unique_ptr<tzl_scan_t, release_with<tzl_scan_close>>;
using file_own = std::unique_ptr<FILE, release_with<fclose>>;
using dir_own = std::unique_ptr<DIR, release_with<closedir>>;
using colname_own = std::unique_ptr<colname_t, release_with<colname_free>>;
using cond_own = std::unique_ptr<cond_t, release_with<cond_free>>;
/* An upload's temporary: removed with its record unless handed to
 * upload_tmp_done once it is in place. */
using upload_tmp_own = std::unique_ptr<char, release_with<upload_tmp_remove>>;

/* The words of a command, freed with it. */
struct command_own {
    command_t cmd = {};
    command_own() = default;
    command_own(const command_own&) = delete;
    command_own& operator=(const command_own&) = delete;
    ~command_own() { command_clear(&cmd); }
};

#endif
