/*
 * Opens a journal just long enough to decode its header, and sorts what is wrong into an error
 * that rules out reading or a header problem that does not. The resulting value holds no open
 * file: row estimates use the size taken then, and a scan is passed to JournalScanner.
 */
#include "acquisition/journal/JournalFile.h"

#include "acquisition/journal/JournalScanner.h"
#include "acquisition/journal/journal_files.h"

#include <limits>

namespace {
namespace format = journal_format;
constexpr int v3_header = format::header_size(3);
} // namespace

double JournalScan::start_from_rows() const {
    return first_stamp - first_time;
}

double JournalScan::period_from_rows() const {
    if (rows < 2)
        return std::numeric_limits<double>::quiet_NaN();
    // The rows span one interval fewer than their number: 5 rows from 0 s to 2 s give 2 / 4 = 0.5
    // s.
    return (last_time - first_time) / double(rows - 1);
}

JournalFile JournalFile::at(const QString& path) {
    JournalFile file;
    file.path = path;
    const int fd = journal_scan::open_journal(path, &file.error);
    if (fd < 0) {
        file.size = -1;
        return file;
    }
    char bytes[v3_header];
    const qint64 n = journal_files::read_some(fd, bytes, sizeof bytes);
    file.size = journal_files::size_of(fd);
    journal_files::close(fd);
    file.header = format::decode_header(bytes, n);
    if (!file.header) {
        // Asked before damage is assumed, because a later version's header may fail to decode here
        // too.
        if (format::later_version(bytes, n))
            file.error = JournalUnreadable{JournalUnreadable::What::later_version, {}};
        else
            file.header_problem = HeaderProblem::damaged;
    } else if (!format::header_values_trusted(file.header->start_time, file.header->period_s)) {
        file.header_problem = HeaderProblem::values_damaged;
    }
    return file;
}

std::size_t JournalFile::estimated_rows() const {
    const quint32 version = header ? header->version : format::current_version;
    const qint64 head = format::header_size(version);
    return size > head ? std::size_t((size - head) / format::record_size(version)) : 0;
}

JournalScan JournalFile::scan(const RowSink& sink, SaveProgress* progress,
                              const RecordSink& facts) const {
    return JournalScanner(*this, sink, progress, facts).run();
}
