/*
 * Repeats short writes from where the last one ended; a zero or negative return means failure.
 */
#include "acquisition/write_all.h"

#include <QIODevice>

bool write_all(QIODevice& out, const char* bytes, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const qint64 n = out.write(bytes + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
