#include "acquisition/csv_writer.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads one record from `in` at `pos`, by the rules the writer follows: a field is quoted
// or bare, a quote inside quotes is doubled, and the record ends at a CR LF outside quotes.
// Returns false on anything those rules do not allow.
bool read_record(const QByteArray& in, int& pos, QList<QByteArray>& fields) {
    fields.clear();
    for (;;) {
        QByteArray field;
        if (pos < in.size() && in[pos] == '"') {
            ++pos;
            bool special = false;
            for (;;) {
                if (pos >= in.size())
                    return false;
                const char c = in[pos++];
                if (c == '"') {
                    if (pos < in.size() && in[pos] == '"') {
                        field += '"';
                        ++pos;
                        special = true;
                        continue;
                    }
                    break;
                }
                special = special || c == ',' || c == '\r' || c == '\n';
                field += c;
            }
            // Quotes only where they are needed.
            if (!special)
                return false;
        } else {
            while (pos < in.size() && in[pos] != ',' && in[pos] != '\r') {
                if (in[pos] == '"' || in[pos] == '\n')
                    return false;
                field += in[pos++];
            }
        }
        fields << field;
        if (pos >= in.size())
            return false;
        if (in[pos] == ',') {
            ++pos;
            continue;
        }
        if (in[pos] == '\r' && pos + 1 < in.size() && in[pos + 1] == '\n') {
            pos += 2;
            return true;
        }
        return false;
    }
}

} // namespace

// The input is a list of fields separated by the byte 0x1F. Every record the writer makes must
// read back to exactly its fields, and two records in a row to two records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QStringList fields = text.split(QChar(0x1F));
    const QByteArray record = csv_record(fields);
    const QByteArray twice = record + record;
    int pos = 0;
    for (int n = 0; n < 2; ++n) {
        QList<QByteArray> got;
        if (!read_record(twice, pos, got) || got.size() != fields.size())
            std::abort();
        for (int i = 0; i < fields.size(); ++i)
            if (QString::fromUtf8(got[i].constData(), got[i].size()) != fields[i])
                std::abort();
    }
    if (pos != twice.size())
        std::abort();
    return 0;
}
