#pragma once

#include "acquisition/AcquisitionRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QIODevice;
class StampFormatter;

// "%y/%m/%d_%H:%M:%S." in local time and the truncated hundredths, all from the one reading.
QString format_stamp(double wall_seconds);

// A row's verdict as its Clogging field says it: "No", "Yes" or "Partial" (a code the sensor does
// not define: "No").
QString clogging_text(Clogging clogging);

// One CSV record with its CR LF; a field is quoted only if it holds a comma, a double quote,
// CR or LF, with inner quotes doubled.
QByteArray csv_record(const QStringList& fields);

// Writes the header and then rows one at a time, gathered into large chunks, so that rows can
// come from memory or be streamed from a journal alike.
class CsvRowWriter {
public:
    explicit CsvRowWriter(QIODevice& out);
    ~CsvRowWriter();
    CsvRowWriter(const CsvRowWriter&) = delete;
    CsvRowWriter& operator=(const CsvRowWriter&) = delete;

    // `liquids` holds at least the names up to the row's index; it may grow between calls.
    bool row(const AcquisitionRow& row, const QStringList& liquids);
    // Writes what is gathered; false if the device refused any of it.
    bool finish();

private:
    bool flush_if_full();

    QIODevice& out_;
    QByteArray chunk_;
    QVector<QByteArray> liquid_fields_;
    std::unique_ptr<StampFormatter> stamps_;
    bool ok_ = true;
};

// The header and every row, in order.
bool write_csv(QIODevice& out, const AcquisitionData& data);

// What a save has done so far, read by another thread while it runs; `cancel` asks it to stop
// and leave any existing file as it was.
struct SaveProgress {
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> cancel{false};
};

// Counts one more row handed to a save in `rows` and tells `progress` once per thousand, so the
// count costs nothing; false once the save is cancelled.
inline bool count_saved_row(SaveProgress* progress, qint64& rows) {
    if (!progress || (++rows & 1023) != 0)
        return true;
    progress->done.store(rows);
    return !progress->cancel.load();
}

// Hands the rows of `data` in order to `sink(row, liquids)`, counted as count_saved_row() does;
// false if `sink` refused one or the save was cancelled.
template <typename Sink>
bool hand_over_rows(const AcquisitionData& data, Sink&& sink, SaveProgress* progress) {
    qint64 rows = 0;
    for (const AcquisitionRow& row : data.rows)
        if (!sink(row, data.liquids) || !count_saved_row(progress, rows))
            return false;
    if (progress)
        progress->done.store(rows);
    return true;
}

// How a save ended: saved, or the step that failed with the system's own reason. Every way
// but `saved` leaves an existing file as it was. The window words it.
struct SaveResult {
    enum class Outcome {
        saved,
        not_created,         // the file could not be opened for writing; reason
        cancelled,           // `progress->cancel` stopped it
        write_failed,        // reason
        not_completed,       // the finished file could not replace the old one; reason
        journal_read_failed, // path: the journal the rows come from; reason
        journal_unreadable,  // reason: what the journal's reading found
    };
    SaveResult() = default;
    SaveResult(Outcome outcome_, QString path_, QString reason_)
        : outcome(outcome_)
        , path(std::move(path_))
        , reason(std::move(reason_)) {}

    Outcome outcome = Outcome::saved;
    QString path;
    QString reason;

    // The file of the recording's events beside a saved CSV: whether one was written, and how
    // that went. Its failure leaves the CSV saved.
    struct Beside {
        bool tried = false;
        Outcome outcome = Outcome::saved;
        QString path;
        QString reason;
        // The file that stands at the events file's own name, which the save did not replace:
        // the events went to `path`, a free name beside it. Empty when they have their own name.
        QString taken;
    };
    Beside events;

    bool saved() const { return outcome == Outcome::saved; }
    bool events_failed() const { return events.tried && events.outcome != Outcome::saved; }
};

// Replaces `path` with what `write` puts into it, whole, or leaves it as it was, and says how it
// went. `write` returns false if the output could not be written, and sets `stopped` when what it
// writes could not be had (a cancel, a journal that failed): no file then replaces the old.
using WholeFileWriter = std::function<bool(QIODevice& out, SaveResult& stopped)>;
SaveResult save_whole(const QString& path, const WholeFileWriter& write);

// Replaces `path` with the whole file or leaves it as it was, and says how it went. A cancelled
// save leaves no file.
SaveResult save_csv(const QString& path, const AcquisitionData& data,
                    SaveProgress* progress = nullptr);
// The same with rows produced by `produce`, which returns false if it could not produce them
// all (`why` then says why) or the writer failed.
using RowProducer = std::function<bool(CsvRowWriter& out, SaveProgress* progress, SaveResult* why)>;
SaveResult save_csv_from(const QString& path, const RowProducer& produce,
                         SaveProgress* progress = nullptr);
