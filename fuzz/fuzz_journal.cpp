#include "acquisition/journal/UnfinishedJournal.h"
#include "acquisition/journal/journal_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

namespace format = journal_format;

// Gives the header and every whole record after it a CRC that matches its bytes, laid out as the
// version the header names says (the current one if it names none it knows).
void repair(QByteArray& bytes) {
    quint32 version = bytes.size() >= 12 ? qFromLittleEndian<quint32>(bytes.constData() + 8) : 0;
    if (version < 1 || version > format::current_version)
        version = format::current_version;
    const int head = format::header_size(version);
    const int record = format::record_size(version);
    if (bytes.size() >= head)
        format::seal(bytes.data(), head);
    for (int at = head; at + record <= bytes.size(); at += record)
        format::seal(bytes.data() + at, record);
}

QTemporaryDir* folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The claim names the program of a lock's owner, which needs the application object. It
    // lives to the end of the process: destroyed among the exit handlers it would outlive the
    // toolkit's own globals.
    new QCoreApplication(*argc, *argv);
    static QTemporaryDir dir;
    folder = &dir;
    return 0;
}

// The first byte chooses the mode: even, the rest is a journal file as it is; odd, the same with
// its CRCs repaired, so that the records' places and journal ids are what is tried. The file goes
// through the claim and the reading the window uses; whatever it holds, the reading ends, counts
// every row it hands out and never hands out a bad name index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (data[0] & 1)
        repair(bytes);
    const QString path =
        QDir(folder->path()).filePath(QStringLiteral("recording-20230712-101909-1-0.journal"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    auto claimed = claim_unfinished_journals(folder->path());
    if (claimed.size() > 1)
        std::abort();
    for (const auto& journal : claimed) {
        std::size_t handed = 0;
        const JournalScan scan = journal->scan([&handed](const AcquisitionRow& row,
                                                         const QStringList& liquids) {
            if (row.liquid >= liquids.size() || quint8(row.clogging) > quint8(Clogging::Partial))
                std::abort();
            ++handed;
            return true;
        });
        if (handed != scan.rows || (!journal->error().none() && scan.rows != 0))
            std::abort();
        if (journal->error().none() && !scan.complete)
            std::abort();
        // Rows, damage and tail never overlap, and no record is shorter than an old row.
        if (scan.damaged_bytes + scan.tail_bytes + qint64(scan.rows) * 32 > bytes.size())
            std::abort();
        if (scan.foreign_records + scan.misplaced_records > scan.damaged_records)
            std::abort();
        if (scan.damaged_tail_bytes > scan.damaged_bytes || scan.rows_without_liquid > scan.rows)
            std::abort();
        journal->set_reading(scan);
        // A journal whose header is not trusted, or that holds damage, is never deleted.
        if (journal->sound() &&
            (journal->header_problem() != HeaderProblem::none || scan.damaged()))
            std::abort();
        const AcquisitionData loaded = journal->load();
        if (loaded.size() != scan.rows)
            std::abort();
        journal->remove();
    }
    QFile::remove(path);
    return 0;
}
