/* own.h: owners for what a handler makes while it serves one request.
 *
 * A handler holds each thing it made in one of these from the moment it
 * exists, so every return, early or not, releases exactly what was made
 * and no return lists it by hand.  release() hands a thing on to a caller
 * that takes it over.  Each deleter accepts null. */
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

struct free_deleter {
    void operator()(void* p) const { free(p); }
};
struct dir_list_deleter {
    void operator()(dir_item_t* p) const { dir_free(p); }
};
struct vppath_deleter {
    void operator()(vppath_t* p) const { vppath_free(p); }
};
struct scan_deleter {
    void operator()(tzl_scan_t* p) const { tzl_scan_close(p); }
};
struct file_deleter {
    void operator()(FILE* p) const { fclose(p); }
};
struct dir_deleter {
    void operator()(DIR* p) const { closedir(p); }
};
struct colname_deleter {
    void operator()(colname_t* p) const { colname_free(p); }
};
struct cond_deleter {
    void operator()(cond_t* p) const { cond_free(p); }
};
/* An upload's temporary: removed with its record unless handed to
 * upload_tmp_done once it is in place. */
struct upload_tmp_deleter {
    void operator()(char* p) const { upload_tmp_remove(p); }
};

template <class T>
using heap_own = std::unique_ptr<T, free_deleter>;
using str_own = std::unique_ptr<char, free_deleter>;
using dir_list_own = std::unique_ptr<dir_item_t, dir_list_deleter>;
using vppath_own = std::unique_ptr<vppath_t, vppath_deleter>;
using scan_own = std::unique_ptr<tzl_scan_t, scan_deleter>;
using file_own = std::unique_ptr<FILE, file_deleter>;
using dir_own = std::unique_ptr<DIR, dir_deleter>;
using colname_own = std::unique_ptr<colname_t, colname_deleter>;
using cond_own = std::unique_ptr<cond_t, cond_deleter>;
using upload_tmp_own = std::unique_ptr<char, upload_tmp_deleter>;

/* The words of a command, freed with it. */
struct command_own {
    command_t cmd = {};
    command_own() = default;
    command_own(const command_own&) = delete;
    command_own& operator=(const command_own&) = delete;
    ~command_own() { command_clear(&cmd); }
};

#endif
