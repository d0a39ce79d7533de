/*
 * Reads the owned descriptor through FS::read and closes it on destruction.
 */
#include "FileReader.h"

#include "FS.h"

namespace qorm {

FileReader::~FileReader() {
    if (m_fd != -1) FS::close_file(m_fd);
}

int64_t FileReader::read(char* buf, int64_t bufsz) {
    return FS::read(m_fd, buf, bufsz);
}

} // namespace qorm
