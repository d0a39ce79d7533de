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

#include "hterr.h"
#include "htlimits.h"
#include "htlog.h"
#include "hturl.h"


static const char* vppath_parse_err(const char* err, char* path, vppath_t* vp) {
    free(path);
    vppath_free(vp);
    return err;
}

const char* vppath_parse(vppath_t** ret_vppath, const char* url) {
    *ret_vppath = nullptr;
    vppath_t* vp = (vppath_t*)calloc(1, sizeof(*vp));
    if (!vp) return HT_ERR_500_OOM;
    size_t len;
    char* path = hturl_path(url, &len);
    if (!path) return vppath_parse_err(HT_ERR_500_OOM, nullptr, vp);
    // A name is a C string on every road to the store: a decoded NUL would
    // cut it to a shorter name (a DELETE of "victim%00zz" would remove
    // "victim"), and other control bytes name nothing a client may mean.
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)path[i];
        if (c < 0x20 || c == 0x7f) return vppath_parse_err(HT_ERR_400_URL, path, vp);
    }

    // Split in place at every '/'.  Decoding came first, so an escaped
    // slash separates levels too and no level can hold a '/'.
    char* comp[VPPATH_MAXCOMP];
    int ncomp = 0;
    for (char* p = path;;) {
        if (ncomp == VPPATH_MAXCOMP) return vppath_parse_err(HT_ERR_400_URL, path, vp);
        comp[ncomp++] = p;
        char* slash = strchr(p, '/');
        if (!slash) break;
        *slash = '\0';
        p = slash + 1;
    }
    if (ncomp == 1) return vppath_parse_err(comp[0][0] ? HT_ERR_400_URL : HT_ERR_400_VERSION, path, vp);
    int n = ncomp;
    if (comp[n - 1][0] == '\0') n--;              // one trailing '/' is ignored
    if (comp[0][0] != '\0') return vppath_parse_err(HT_ERR_400_URL, path, vp);
    if (n == 1) return vppath_parse_err(HT_ERR_400_VERSION, path, vp);
    if (strcmp(comp[1], "v1") != 0) return vppath_parse_err(HT_ERR_400_VERSION, path, vp);

    char** level[4] = {&vp->database, &vp->schema, &vp->entity, &vp->partition};
    for (int i = 2; i < n; i++) {
        if (!(*level[i - 2] = strdup(comp[i]))) return vppath_parse_err(HT_ERR_500_OOM, path, vp);
    }
    // Empty or dot-led levels would address ".", "..", hidden files or
    // collapse a level; none of them is ever part of the store.
    for (int i = 0; i < 4 && *level[i]; i++) {
        if ((*level[i])[0] == '\0' || (*level[i])[0] == '.')
            return vppath_parse_err(HT_ERR_400_URL, path, vp);
    }
    free(path);
    *ret_vppath = vp;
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

static const char* dir_list_err(const char* err, DIR* d, dir_item_t* lst) {
    if (d) closedir(d);
    dir_free(lst);
    return err;
}

const char* dir_list(dir_item_t** ret_list, const char* path) {
    *ret_list = nullptr;
    DIR* d = opendir(path);
    if (!d) return HT_ERR_404;
    dir_item_t* head = nullptr;
    dir_item_t** tail = &head;
    // A read error ends the listing like its end: the caller sees what
    // was read so far, as with any snapshot of a changing directory.
    for (struct dirent* de; (de = readdir(d));) {
        dir_item_t* it = (dir_item_t*)malloc(sizeof(*it));
        if (!it) return dir_list_err(HT_ERR_500_OOM, d, head);
        it->next = nullptr;
        if (!(it->name = strdup(de->d_name))) {
            free(it);
            return dir_list_err(HT_ERR_500_OOM, d, head);
        }
        *tail = it;
        tail = &it->next;
    }
    closedir(d);
    *ret_list = head;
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

static int unlink_cb(const char* fpath, const struct stat*, int, struct FTW*) {
    if (remove(fpath) == 0 || errno == ENOENT) return 0;
    int saved = errno;
    htlog("ERROR while remove(%s): %s", fpath, strerror(saved));
    errno = saved;
    return -1;
}

const char* dir_rmrf(const char* path) {
    // Depth first, contents before their directory; links are removed, never followed.
    if (nftw(path, unlink_cb, 64, FTW_DEPTH | FTW_PHYS) == 0) return nullptr;
    int err = errno;
    if (err == ENOENT) return nullptr;
    if (err == ENOTDIR) {
        if (unlink(path) == 0 || errno == ENOENT) return nullptr;
        htlog("Error unlink %s: %s", path, strerror(errno));
        return VPPATH_ERR_RMRF;
    }
    htlog("Error rm -rf %s: %s", path, strerror(err));
    return VPPATH_ERR_RMRF;
}
