#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/journal/JournalWriter.h"

#include <QString>
#include <cstddef>
#include <limits>
#include <memory>

struct SaveProgress;
struct SaveResult;

// The rows of one stopped recording as its save takes them: in its journal, which also holds
// in memory whatever it could not write yet, or in memory for a recording without a journal.
// A value any thread may hold; each read hands the rows over once, in order.
class RecordedRows {
public:
    RecordedRows() = default;
    explicit RecordedRows(AcquisitionData in_memory);
    RecordedRows(std::shared_ptr<JournalWriter> journal, std::size_t rows, double first_stamp);

    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // The first row's Date stamp as a clock reading; NaN without rows.
    double first_stamp() const { return first_stamp_; }
    // The journal the rows are read from; none for rows in memory.
    const std::shared_ptr<JournalWriter>& journal() const { return journal_; }

    // Hands every row to `sink` in order, as JournalWriter::read_rows() does.
    bool read(const JournalWriter::RowSink& sink, SaveProgress* progress = nullptr,
              SaveResult* why = nullptr) const;
    // Writes them to the CSV file at `path`.
    SaveResult save(const QString& path, SaveProgress* progress = nullptr) const;

private:
    std::shared_ptr<const AcquisitionData> in_memory_;
    std::shared_ptr<JournalWriter> journal_;
    std::size_t rows_ = 0;
    double first_stamp_ = std::numeric_limits<double>::quiet_NaN();
};
