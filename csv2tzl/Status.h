// What a step of the converter comes back with: success, or the status the
// program exits with and the exact text it prints on standard error first.
//
// The converter's classes never end the process themselves: a failure
// travels up to main as a Status, so each caller on the way can add where
// it happened (a line, a column) without globals.  Only the parser's own
// invariant checks ("Assert failed at") still stop the process where they
// fail.
#ifndef QORM_STATUS_H
#define QORM_STATUS_H

#include <string>
#include <utility>

namespace qorm {

class Status {
public:
    Status() : m_code(0) {} // success: no text, nothing allocated
    Status(int code, std::string msg) : m_code(code), m_msg(std::move(msg)) {}
    // A failure with exit status code (not 0) and a printf-formatted text;
    // the text carries its own line ends.
    static Status fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool ok() const { return m_code == 0; }
    int code() const { return m_code; }
    const std::string& msg() const { return m_msg; }

private:
    int m_code;        // exit status, 0 for success
    std::string m_msg; // printed as it is, line ends included
};

// s as a message shows it: control bytes escaped (\n, \t, \x01 ...), so
// that text from the input never splits a message over lines.
std::string shown(const char* s);

} // namespace qorm

#endif
