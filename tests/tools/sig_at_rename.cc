/* sig_at_rename: a library preloaded into a program under test.  Right
 * after a rename() onto the path TZL_TEST_RENAME_TO succeeds, it raises the
 * signal numbered TZL_TEST_RENAME_SIG in the program, so a test can put a
 * stop signal at exactly that step, which a kill from outside hits only
 * by chance. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
    const int rc = (int)syscall(SYS_rename, from, to);
    const char* at = getenv("TZL_TEST_RENAME_TO");
    const char* sig = getenv("TZL_TEST_RENAME_SIG");
    if (rc == 0 && at && sig && strcmp(at, to) == 0) raise((int)strtol(sig, nullptr, 10));
    return rc;
}
