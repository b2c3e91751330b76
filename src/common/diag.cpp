/*
 * Builds each line with its newline before taking the mutex, so the lock covers just the write and
 * flush.
 */
#include "common/diag.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex diag_mutex;
}

void diag_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(diag_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void diag_line(const QStringList& parts) {
    diag_line(parts.join(QLatin1Char(' ')));
}
