/*
 * Points descriptor 1 at an unlinked temporary file and reads that file back while output goes on.
 */
#include "StdoutCapture.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/pelorin-stdout-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    ::dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    // Buffered text must reach the file before the descriptor is switched back.
    std::fflush(stdout);
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    ::close(file_);
}

QByteArray StdoutCapture::bytes() const {
    std::fflush(stdout);
    QByteArray all;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread leaves alone the file offset shared with stdout, where the next output lands.
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        all.append(buffer, int(n));
        offset += n;
    }
    return all;
}

QStringList StdoutCapture::lines() const {
    const QString text = QString::fromUtf8(bytes());
    QStringList lines = text.split(QLatin1Char('\n'));
    // "a\nb" gives only "a"; no output gives an empty list.
    lines.removeLast(); // the part after the last line end is not a whole line yet
    return lines;
}
