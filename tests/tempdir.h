// tempdir.h: a temporary directory that goes away with its test, and whole
// files read and written, for every C++ test that works on real files.
#ifndef TESTS_TEMPDIR_H
#define TESTS_TEMPDIR_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace testfs {

// mkdtemp under /tmp; removed with everything in it by remove() or at the
// end of its scope.  A directory that cannot be made ends the test program:
// nothing after it could mean anything.
class TempDir {
  public:
    explicit TempDir(const char* prefix = "tzltest") {
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            perror("mkdtemp");
            abort();
        }
        path = tmpl;
    }
    ~TempDir() { remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // 0 once the directory is gone (or was removed before).
    int remove() {
        if (path.empty()) return 0;
        std::string cmd = "rm -rf '" + path + "'";
        int rc = system(cmd.c_str());
        path.clear();
        return rc;
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) abort();
    if (fclose(fp) != 0) abort();
}

// The whole file; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
    std::string s;
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    fclose(fp);
    return s;
}

}  // namespace testfs

#endif
