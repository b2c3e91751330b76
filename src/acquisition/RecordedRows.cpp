/*
 * Hands out a stopped recording's rows from one of two sources, the journal going before memory.
 * Rows in memory are saved by save_csv() directly; otherwise save() runs read() with the CSV
 * writer as its sink, so rows are streamed from the journal and not gathered first.
 */
#include "acquisition/RecordedRows.h"

#include "acquisition/csv_writer.h"

RecordedRows::RecordedRows(AcquisitionData in_memory)
    : rows_(in_memory.size())
    , first_stamp_(in_memory.empty() ? std::numeric_limits<double>::quiet_NaN()
                                     : in_memory.rows.front().stamp_seconds) {
    // Moved from only here, after the initialisers above have taken the size and first stamp from
    // it.
    in_memory_ = std::make_shared<const AcquisitionData>(std::move(in_memory));
}

RecordedRows::RecordedRows(std::shared_ptr<JournalWriter> journal, std::size_t rows,
                           double first_stamp)
    : journal_(std::move(journal))
    , rows_(rows)
    , first_stamp_(first_stamp) {}

bool RecordedRows::read(const JournalWriter::RowSink& sink, SaveProgress* progress,
                        SaveResult* why) const {
    if (journal_)
        return journal_->read_rows(sink, progress, why);
    // Calling an empty std::function would throw, so without a sink each row is simply accepted.
    const auto to_sink = [&sink](const AcquisitionRow& row, const QStringList& liquids) {
        return !sink || sink(row, liquids);
    };
    // A default-constructed object has neither source and reads as a success without rows.
    return !in_memory_ || hand_over_rows(*in_memory_, to_sink, progress);
}

SaveResult RecordedRows::save(const QString& path, SaveProgress* progress) const {
    if (in_memory_ && !journal_)
        return save_csv(path, *in_memory_, progress);
    // Progress is counted in rows, as for rows in memory.
    if (progress)
        progress->total.store(qint64(rows_));
    return save_csv_from(
        path,
        [this](CsvRowWriter& out, SaveProgress* p, SaveResult* why) {
            return read([&out](const AcquisitionRow& row,
                               const QStringList& liquids) { return out.row(row, liquids); },
                        p, why);
        },
        progress);
}
