// URL levels, store paths and directory helpers.
#include "vppath.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "charclass.h"
#include "hterr.h"
#include "htlimits.h"
#include "hturl.h"
#include "own.h"

const char* vppath_parse(vppath_t** ret_vppath, const char* url) {
    *ret_vppath = nullptr;
    vppath_own vp((vppath_t*)calloc(1, sizeof(vppath_t)));
    if (!vp) return HT_ERR_500_OOM;
    size_t len;
    str_own decoded(hturl_path(url, &len));
    if (!decoded) return HT_ERR_500_OOM;
    char* path = decoded.get();
    // A name is a C string on every road to the store: a decoded NUL would
    // cut it to a shorter name (a DELETE of "victim%00zz" would remove
    // "victim"), and other control bytes name nothing a client may mean.
    for (size_t i = 0; i < len; i++)
        if (is_control_byte((unsigned char)path[i])) return HT_ERR_400_URL;

    // Split in place at every '/'.  Decoding came first, so an escaped
    // slash separates levels too and no level can hold a '/'.
    char* comp[VPPATH_MAXCOMP];
    int ncomp = 0;
    for (char* p = path;;) {
        if (ncomp == VPPATH_MAXCOMP) return HT_ERR_400_URL;
        comp[ncomp++] = p;
        char* slash = strchr(p, '/');
        if (!slash) break;
        *slash = '\0';
        p = slash + 1;
    }
    if (ncomp == 1) return comp[0][0] ? HT_ERR_400_URL : HT_ERR_400_VERSION;
    int n = ncomp;
    if (comp[n - 1][0] == '\0') n--;              // one trailing '/' is ignored
    if (comp[0][0] != '\0') return HT_ERR_400_URL;
    if (n == 1) return HT_ERR_400_VERSION;
    if (strcmp(comp[1], "v1") != 0) return HT_ERR_400_VERSION;

    char** level[4] = {&vp->database, &vp->schema, &vp->entity, &vp->partition};
    for (int i = 2; i < n; i++) {
        if (!(*level[i - 2] = strdup(comp[i]))) return HT_ERR_500_OOM;
    }
    // Empty or dot-led levels would address ".", "..", hidden files or
    // collapse a level; none of them is ever part of the store.
    for (int i = 0; i < 4 && *level[i]; i++) {
        if ((*level[i])[0] == '\0' || (*level[i])[0] == '.' || strlen(*level[i]) > VPPATH_MAXNAME)
            return HT_ERR_400_URL;
    }
    *ret_vppath = vp.release();
    return nullptr;
}

void vppath_free(vppath_t* vppath) {
    if (!vppath) return;
    free(vppath->database);
    free(vppath->schema);
    free(vppath->entity);
    free(vppath->partition);
    free(vppath);
}

char* vppath_join(vppath_t* vp) {
    char* s = nullptr;
    int r;
    if (vp->partition)
        r = asprintf(&s, "base/%s/%s/%s/%s", vp->database, vp->schema, vp->entity, vp->partition);
    else if (vp->entity)
        r = asprintf(&s, "base/%s/%s/%s", vp->database, vp->schema, vp->entity);
    else if (vp->schema)
        r = asprintf(&s, "base/%s/%s", vp->database, vp->schema);
    else if (vp->database)
        r = asprintf(&s, "base/%s", vp->database);
    else
        r = asprintf(&s, "base/");
    return r < 0 ? nullptr : s;
}

bool name_ends_with(const char* s, size_t n, const char* tail) {
    size_t t = strlen(tail);
    return n >= t && memcmp(s + n - t, tail, t) == 0;
}

int file_is_tzl(const char* path) { return name_ends_with(path, strlen(path), ".tzl"); }
int file_is_tzl_mismatch(const char* path) {
    return name_ends_with(path, strlen(path), ".tzl.mismatch");
}

bool file_is_special(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool dir_exists(const char* path) {
    DIR* d = opendir(path);
    if (!d) return false;
    closedir(d);
    return true;
}

bool dir_create(const char* path, int mode) { return mkdir(path, (mode_t)mode) == 0; }

const char* dir_list(dir_item_t** ret_list, const char* path) {
    *ret_list = nullptr;
    dir_own d(opendir(path));
    // Only a path that names no directory is the client's; any other
    // failure (descriptors, memory, permissions on the store) is ours.
    if (!d && (errno == ENOENT || errno == ENOTDIR)) return HT_ERR_404;
    if (!d) {
        ht_why("cannot open directory %s - %s", path, strerror(errno));
        return HT_ERR_500;
    }
    dir_list_own head;
    dir_item_t** tail = nullptr;
    // A read error ends the listing like its end: the caller sees what
    // was read so far, as with any snapshot of a changing directory.
    for (struct dirent* de; (de = readdir(d.get()));) {
        dir_item_t* it = (dir_item_t*)calloc(1, sizeof(dir_item_t));
        if (!it) return HT_ERR_500_OOM;
        if (tail) *tail = it;
        else head.reset(it);
        tail = &it->next;
        if (!(it->name = strdup(de->d_name))) return HT_ERR_500_OOM;
    }
    *ret_list = head.release();
    return nullptr;
}

void dir_free(dir_item_t* lst) {
    while (lst) {
        dir_item_t* next = lst->next;
        free(lst->name);
        free(lst);
        lst = next;
    }
}

/* The path dir_rmrf was given, for the note of a failing entry. */
static const char* rmrf_top;

static int unlink_cb(const char* fpath, const struct stat*, int, struct FTW*) {
    if (remove(fpath) == 0 || errno == ENOENT) return 0;
    ht_why("%s %s: cannot remove %s - %s", VPPATH_ERR_RMRF, rmrf_top, fpath, strerror(errno));
    return 1;
}

const char* dir_rmrf(const char* path) {
    // Depth first, contents before their directory; links are removed, never followed.
    rmrf_top = path;
    int rc = nftw(path, unlink_cb, 64, FTW_DEPTH | FTW_PHYS);
    if (rc == 0) return nullptr;
    if (rc > 0) return VPPATH_ERR_RMRF;  // an entry that would not go, noted
    int err = errno;
    if (err == ENOENT) return nullptr;
    if (err == ENOTDIR) {
        if (unlink(path) == 0 || errno == ENOENT) return nullptr;
        ht_why("%s %s - %s", VPPATH_ERR_RMRF, path, strerror(errno));
        return VPPATH_ERR_RMRF;
    }
    ht_why("%s %s - %s", VPPATH_ERR_RMRF, path, strerror(err));
    return VPPATH_ERR_RMRF;
}
