#include "acquisition/Recorder.h"
#include "acquisition/csv_writer.h"
#include "acquisition/journal/Journal.h"
#include "acquisition/journal/JournalFile.h"
#include "acquisition/journal/JournalScanner.h"
#include "acquisition/journal/RecoveredEvents.h"
#include "acquisition/journal/UnfinishedJournal.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "support/FakeClock.h"
#include "support/FullDisk.h"
#include "support/UnwritablePlace.h"
#include "support/csv.h"
#include "support/files.h"
#include "support/journal_bytes.h"
#include "support/recorded_rows.h"
#include "support/test_main.h"
#include "window/texts/operator_texts.h"
#include "window/texts/recovery_texts.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double start_s = 1689157149.25;
const QString comma_quote = QStringLiteral("Oil, \"light\"");

QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The paths of the journals in `folder`, by name.
QStringList journals_in(const QString& folder) {
    QStringList paths;
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name))
        paths << QDir(folder).filePath(name);
    return paths;
}

// A recorder on a stepped clock, recording with a journal in `folder`.
struct Recording {
    LiveValues live{"Water"};
    FakeClock clock{start_s};
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(live, clock.function());
    std::atomic<int> failures{0};
    std::mutex reason_mutex;
    QString reason;
    JournalProblem problem;

    Recording() {
        recorder->set_journal_failure_handler([this](const JournalProblem& why) {
            std::lock_guard<std::mutex> lock(reason_mutex);
            reason = journal_problem_text(why);
            problem = why;
            failures.fetch_add(1);
        });
    }
    void start(const QString& folder, double period = 1.0) {
        recorder->start(period, start_s, folder);
    }
    bool stop() {
        recorder->request_stop();
        return recorder->join();
    }
};

// The journal of a recording with every kind of value; the last row brings a new name, so its
// file ends with a name record and a row record, `tail_bytes` long together. Its records, of one
// size each: header, name, row, row, name, row, row, row, name, row.
struct ReferenceJournal {
    AcquisitionData data;
    QByteArray bytes;
    int tail_bytes = 0;
};

ReferenceJournal make_reference_journal() {
    ReferenceJournal ref;
    QTemporaryDir dir;
    JournalWriter writer;
    if (!writer.open(dir.path(), start_s, 0.5, nullptr))
        return ref;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::optional<double> flows[] = {std::nullopt, 12.346, nan, -0.0, 7.0, 7.5};
    const QString liquids[] = {"Water", "Water", comma_quote, "Water", comma_quote, "Ethanol"};
    for (int i = 0; i < 6; ++i) {
        ref.data.append(start_s + 0.5 * i, 0.5 * i, flows[i], Clogging(i % 3), liquids[i]);
        writer.append(ref.data.rows.back(), liquids[i]);
    }
    writer.finish();
    ref.bytes = read_file(writer.path());
    ref.tail_bytes = 2 * journal_bytes::record_size();
    return ref;
}

// Made once: every journal has an identity of its own, so two makings differ.
const ReferenceJournal& reference_journal() {
    static const ReferenceJournal ref = make_reference_journal();
    return ref;
}

// The only journal claimed in `folder`; null if there is not exactly one.
std::unique_ptr<UnfinishedJournal> claim_one(const QString& folder) {
    auto claimed = claim_unfinished_journals(folder);
    if (claimed.size() != 1)
        return nullptr;
    return std::move(claimed.front());
}

// `data` without its row `lost` (none if negative) and with the name `unnamed` lost (none if
// negative), as a reader that skips damaged records gives it.
AcquisitionData without(AcquisitionData data, int lost, int unnamed = -1) {
    if (lost >= 0)
        data.rows.erase(data.rows.begin() + lost);
    if (unnamed >= 0)
        data.liquids[unnamed] = QString();
    return data;
}

// A journal of `rows` rows at 0.01 s from `start`, written as a recording writes it, whose flow
// is the row's number: the rows read back say which ones are missing.
QByteArray numbered_journal(int rows, double start = start_s) {
    QTemporaryDir dir;
    JournalWriter writer;
    if (!writer.open(dir.path(), start, 0.01, nullptr))
        return QByteArray();
    for (int i = 0; i < rows; ++i)
        writer.append(AcquisitionRow{start + 0.01 * i, round_decimal(0.01 * i, 2), double(i), true,
                                     Clogging::No, 0},
                      "Water");
    writer.finish();
    return read_file(writer.path());
}

// Rows handed to a journal on a small disk that fills after the first 100 of them; with
// `space_freed`, room is made again while it runs, else only after it has ended. What it told,
// in order, and its folder.
struct FullDiskJournal {
    QTemporaryDir dir;
    QString folder = dir.filePath("journals");
    FullDisk disk{folder};
    std::mutex mutex;
    QStringList problems; // "" once it holds every row again
    // The journal's size on disk at the end, and its rows as read back then, in CSV.
    qint64 bytes_at_end = -1;
    QByteArray read_back;

    bool write(bool space_freed) {
        if (!disk.mounted())
            return false;
        JournalWriter writer([this](const JournalProblem& problem) {
            std::lock_guard<std::mutex> lock(mutex);
            problems << journal_problem_text(problem);
        });
        if (!writer.open(folder, start_s, 0.01, nullptr))
            return false;
        const auto append = [&writer](int from, int to) {
            for (int i = from; i < to; ++i)
                writer.append(AcquisitionRow{start_s + 0.01 * i, round_decimal(0.01 * i, 2),
                                             double(i), true, Clogging::No, 0},
                              "Water");
        };
        const auto told = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return problems.size();
        };
        append(0, 100);
        if (!QTest::qWaitFor(
                [&] { return QFileInfo(writer.path()).size() == journal_bytes::record_at(101); },
                5000))
            return false;
        if (!disk.fill())
            return false;
        append(100, 400);
        if (!QTest::qWaitFor([&] { return told() == 1; }, 5000))
            return false;
        if (space_freed) {
            if (!disk.free() || !QTest::qWaitFor([&] { return told() == 2; },
                                                 JournalWriter::retry_interval_ms + 5000))
                return false;
        }
        bytes_at_end = QFileInfo(writer.path()).size();
        // As a save after Stop streams them: those on disk, then those kept in memory.
        QBuffer buffer(&read_back);
        buffer.open(QIODevice::WriteOnly);
        CsvRowWriter out(buffer);
        const auto to_csv = [&out](const AcquisitionRow& row, const QStringList& liquids) {
            return out.row(row, liquids);
        };
        if (!writer.read_rows(to_csv) || !out.finish())
            return false;
        // The next start finds room for its lock.
        return space_freed || disk.free();
    }
};

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void journal_tells_what_its_rows_do_not();
    void default_folder_is_the_programs_own();
    void recovered_rows_save_as_the_recording_would();
    void torn_journals_data();
    void torn_journals();
    void unreadable_journals_data();
    void unreadable_journals();
    void damage_costs_only_the_damaged_records();
    void journal_attacks_data();
    void journal_attacks();
    void identity_weighs_name_header_and_records_data();
    void identity_weighs_name_header_and_records();
    void only_what_a_crash_leaves_is_a_torn_tail_data();
    void only_what_a_crash_leaves_is_a_torn_tail();
    void first_version_is_still_read();
    void journals_that_hold_nothing_are_removed();
    void only_plain_files_are_read_data();
    void only_plain_files_are_read();
    void every_journal_is_accounted_for_data();
    void every_journal_is_accounted_for();
    void journal_on_a_full_disk_is_kept_data();
    void journal_on_a_full_disk_is_kept();
    void removed_journal_is_replaced_data();
    void removed_journal_is_replaced();
    void removed_journal_without_a_new_one_still_gives_every_row();
    void damaged_journals_are_set_aside();
    void unwritable_journal_data();
    void unwritable_journal();
    void journals_of_live_recordings_are_never_claimed();
    void killed_recording_is_recovered();

private:
    QTemporaryDir home_;
};

void TestJournal::initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath("config")));
    qputenv("TZ", "UTC");
    tzset();
}
// A journal read through tells what the running recording's rows told beyond their fields (the
// repeated readings, the episodes) as the recorder itself counted them, and the clock's setting
// and the rows caught up after a stall, in their places among the rows.
void TestJournal::journal_tells_what_its_rows_do_not() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals");
    Recording r;
    const double partial_since = start_s - 5;
    r.live.set_reading(1.0, Clogging::Partial, 1, std::nullopt,
                       ReadingOrigin{SensorState::flow_measurement, start_s - 9, partial_since});
    r.start(folder, 0.1);
    QVERIFY(r.clock.step_to(0.0));
    QVERIFY(r.clock.step_to(0.1)); // repeats poll 1
    QVERIFY(r.clock.step_to(0.2)); // and again
    r.live.set_reading(2.0, Clogging::No, 2, std::nullopt,
                       ReadingOrigin{SensorState::flow_measurement, start_s - 9, start_s + 0.25});
    QVERIFY(r.clock.step_to(0.3));
    // A stall of a second and a half: its rows are caught up one a pass.
    QVERIFY(r.clock.step_to(1.8));
    QTRY_COMPARE(r.recorder->catch_ups().size(), std::size_t(1));
    const std::size_t rows_at_setting = r.recorder->rows_taken();
    r.recorder->note_clock_set(start_s + 1.8, 3600.0);
    QVERIFY(r.clock.step_to(1.9));
    QVERIFY(r.stop());
    const RowEvents live = r.recorder->row_events();
    const Recorder::CatchUp caught = r.recorder->catch_ups().front();
    QVERIFY(r.recorder->take_journal());
    r.recorder.reset();

    auto journal = claim_one(folder);
    QVERIFY(journal);
    const JournalFile file = JournalFile::at(journal->path());
    JournalRowEvents told(0.1);
    const JournalScan scan = file.scan(
        [&told](const AcquisitionRow& row, const QStringList& liquids) {
            told.row(row, liquids);
            return true;
        },
        nullptr, [&told](const journal_format::Record& record) { told.record(record); });
    QVERIFY(told.has_facts());
    QCOMPARE(told.told().rows(), live.rows());
    // Two rows took fresh readings; the others, the caught-up ones among them, repeat them.
    QCOMPARE(told.told().repeated(), live.rows() - 2);
    QCOMPARE(told.told().repeated(), live.repeated());
    QCOMPARE(told.told().outages().size(), live.outages().size());
    QCOMPARE(told.told().carried().size(), std::size_t(1));
    QCOMPARE(told.told().carried()[0].rows, std::size_t(3));
    QCOMPARE(told.told().carried()[0].since, partial_since);
    QCOMPARE(told.told().carried()[0].ended, start_s + 0.25);
    QCOMPARE(told.told().carried()[0].rows, live.carried()[0].rows);

    const RecordingEvents events = recovered_events(file, scan, told);
    const auto find = [&events](RecordingEvent::Kind kind) {
        return std::find_if(events.begin(), events.end(),
                            [kind](const RecordingEvent& e) { return e.kind == kind; });
    };
    const auto clock_set = find(RecordingEvent::Kind::clock_set);
    QVERIFY(clock_set != events.end());
    QCOMPARE(clock_set->seconds, 3600.0);
    QCOMPARE(clock_set->from, start_s + 1.8);
    QCOMPARE(clock_set->first_row, rows_at_setting);
    const auto caught_up = find(RecordingEvent::Kind::caught_up);
    QVERIFY(caught_up != events.end());
    QCOMPARE(*caught_up->rows, caught.rows);
    QCOMPARE(caught_up->from, caught.first_due);
    QCOMPARE(caught_up->first_row, caught.first_row);
    const auto clogging = find(RecordingEvent::Kind::clogging);
    QVERIFY(clogging != events.end());
    QCOMPARE(*clogging->rows, std::size_t(3));
    QCOMPARE(clogging->clogging, Clogging::Partial);
}

void TestJournal::default_folder_is_the_programs_own() {
    const QString folder = default_journal_folder();
    QVERIFY2(folder.startsWith(home_.filePath("data") + '/'), qPrintable(folder));
    QVERIFY2(folder.endsWith("/journals"), qPrintable(folder));
}

void TestJournal::recovered_rows_save_as_the_recording_would() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals"); // made by the journal
    Recording r;
    r.start(folder, 0.5);
    QVERIFY(r.clock.step_to(0.0)); // no reading yet: the flow stays empty
    r.live.set_reading(12.346, Clogging::Partial, 1);
    QVERIFY(r.clock.step_to(0.5));
    r.live.set_reading(std::numeric_limits<double>::quiet_NaN(), Clogging::Yes, 2, comma_quote);
    QVERIFY(r.clock.step_to(1.0));
    r.live.set_reading(-0.0, Clogging::No, 3, QString("Ethanol"));
    QVERIFY(r.clock.step_to(1.5));
    r.live.set_reading(-0.0, Clogging::No, 3, QString("Water"));
    QVERIFY(r.clock.step_to(3.0)); // the rows of 2.0 and 2.5 caught up
    QVERIFY(r.stop());
    RecordedRows taken = r.recorder->take_rows();
    const AcquisitionData recorded = read_all(taken);
    QCOMPARE(recorded.size(), std::size_t(7));
    // Read from the journal alone: the recorder keeps no list of them.
    QVERIFY(taken.journal());
    QCOMPARE(recorded.liquids.size(), 3);
    QCOMPARE(journals_in(folder).size(), 1);
    const QString path = journals_in(folder).value(0);
    // Kept, and still owned while its rows are held.
    QVERIFY(claim_unfinished_journals(folder).empty());
    taken = RecordedRows();
    r.recorder.reset();
    QCOMPARE(r.failures.load(), 0);

    auto claimed = claim_unfinished_journals(folder);
    QCOMPARE(claimed.size(), std::size_t(1));
    const UnfinishedJournal& journal = *claimed.front();
    QCOMPARE(journal.path(), path);
    QCOMPARE(journal.standing(), UnfinishedJournal::Standing::claimed);
    QCOMPARE(journal_unreadable_text(journal.error()), QString());
    QCOMPARE(journal.start_time(), start_s);
    QCOMPARE(journal.period_s(), 0.5);
    JournalScan scan;
    const AcquisitionData loaded = journal.load(&scan);
    QVERIFY(scan.complete);
    QCOMPARE(scan.rows, recorded.size());
    QCOMPARE(scan.damaged_bytes, qint64(0));
    QCOMPARE(scan.tail_bytes, qint64(0));
    QCOMPARE(loaded.liquids, recorded.liquids);
    QCOMPARE(csv_bytes(loaded), csv_bytes(recorded));
    // Streamed from the journal into the file, as a recovered recording is saved.
    const QString saved = dir.filePath("saved.csv");
    SaveProgress progress;
    QCOMPARE(save_csv_from(
                 saved,
                 [&journal](CsvRowWriter& out, SaveProgress* p, SaveResult*) {
                     return journal
                         .scan([&out](const AcquisitionRow& row,
                                      const QStringList& liquids) { return out.row(row, liquids); },
                               p)
                         .complete;
                 },
                 &progress)
                 .outcome,
             SaveResult::Outcome::saved);
    QCOMPARE(progress.done.load(), progress.total.load());
    QCOMPARE(read_file(saved), csv_bytes(recorded));
    QVERIFY(read_file(saved).contains(",nan,Yes,\"Oil, \"\"light\"\"\"\r\n"));
    QVERIFY(read_file(saved).contains(",-0.0,No,Ethanol\r\n"));
}

void TestJournal::torn_journals_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("lost_rows"); // the rows the damage costs
    QTest::addColumn<int>("lost_name");     // the name it costs, or -1
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("damaged"); // bytes between good records
    QTest::addColumn<int>("tail");    // bytes after the last good record

    const ReferenceJournal ref = reference_journal();
    QVERIFY(!ref.bytes.isEmpty());
    const QByteArray& whole = ref.bytes;
    const int size = whole.size();
    const int all = int(ref.data.size());
    QTest::newRow("whole") << whole << QString() << -1 << all << 0 << 0;
    const int record = journal_bytes::record_size();
    // Cut at every byte of the last name record and the last row.
    for (int cut = 1; cut <= ref.tail_bytes; ++cut) {
        const int kept = cut <= record ? size - record : size - ref.tail_bytes;
        QTest::addRow("cut %d bytes short", cut)
            << whole.left(size - cut) << QString::number(all - 1) << -1 << all - 1 << 0
            << size - cut - kept;
    }
    // Only the start of this journal's next record, or zeros within the file system's block, is
    // what a crash leaves after the last record; anything else there is damage.
    QTest::newRow("garbage tail") << whole + QByteArray("\x5a\x13\xff\x00garbage", 11) << QString()
                                  << -1 << all << 11 << 0;
    QTest::newRow("tail of zeros past the block")
        << whole + QByteArray(4096, '\0') << QString() << -1 << all << 4096 << 0;
    QByteArray row_like(32, '\x11');
    row_like[0] = 'R';
    row_like[2] = 0;
    row_like[3] = 0;
    QTest::newRow("tail shaped as a row") << whole + row_like << QString() << -1 << all << 32 << 0;
    const QByteArray name_like = QByteArray("L\0\x03\0\xff\xff\xff\x7f", 8) + QByteArray(20, 'x');
    QTest::newRow("tail shaped as a huge name")
        << whole + name_like << QString() << -1 << all << 28 << 0;

    const int second_row = journal_bytes::record_at(2);
    QByteArray flipped = whole;
    flipped[second_row + 20] = char(flipped[second_row + 20] ^ 0x01);
    QTest::newRow("damaged middle row") << flipped << "1" << -1 << all - 1 << record << 0;
    QByteArray bad_name = whole;
    bad_name[second_row + record + 17] = 'X';
    QTest::newRow("damaged name record") << bad_name << QString() << 1 << all << record << 0;
    QByteArray zeroed = whole;
    std::memset(zeroed.data() + second_row, 0, 2 * record + 5);
    // From the second row into the third, which is lost too: the reader goes on at the fourth.
    QTest::newRow("zeros over two rows and a name")
        << zeroed << "1 2" << 1 << all - 2 << 3 * record << 0;
}

// A damaged record costs that record only; the reader finds the next good one and goes on.
void TestJournal::torn_journals() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, lost_rows);
    QFETCH(int, lost_name);
    QFETCH(int, rows);
    QFETCH(int, damaged);
    QFETCH(int, tail);
    const ReferenceJournal& ref = reference_journal();

    AcquisitionData expected = without(ref.data, -1, lost_name);
    const QStringList lost = lost_rows.split(' ', Qt::SkipEmptyParts);
    for (int i = lost.size() - 1; i >= 0; --i)
        expected = without(expected, lost.at(i).toInt());

    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, bytes));
    auto claimed = claim_unfinished_journals(dir.path());
    QCOMPARE(claimed.size(), std::size_t(1));
    const UnfinishedJournal& journal = *claimed.front();
    QCOMPARE(journal_unreadable_text(journal.error()), QString());
    JournalScan scan;
    const AcquisitionData loaded = journal.load(&scan);
    QCOMPARE(int(scan.rows), rows);
    QCOMPARE(int(loaded.size()), rows);
    QCOMPARE(csv_bytes(loaded), csv_bytes(expected));
    QCOMPARE(scan.damaged_bytes, qint64(damaged));
    QCOMPARE(scan.tail_bytes, qint64(tail));
    QVERIFY(scan.complete);
}

void TestJournal::unreadable_journals_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = reference_journal().bytes;
    QVERIFY(!whole.isEmpty());
    const QByteArray rows = whole.mid(journal_bytes::header_size());
    QTest::newRow("cut header") << whole.left(journal_bytes::header_size() - 1);
    QTest::newRow("not a journal")
        << QByteArray("Date,Time (s),Flow Rate (ul/min),Clogging,Liquid\r\n");
    QTest::newRow("later version") << journal_bytes::header(4, start_s, 1.0) + rows;
}

// Offered with a reason, never deleted on its own, and never offered for a save.
void TestJournal::unreadable_journals() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, bytes));
    {
        auto claimed = claim_unfinished_journals(dir.path());
        QCOMPARE(claimed.size(), std::size_t(1));
        UnfinishedJournal& journal = *claimed.front();
        QVERIFY(!journal.error().none() || journal.header_problem() != HeaderProblem::none);
        const JournalScan scan = journal.scan();
        QVERIFY(scan.error == journal.error());
        QCOMPARE(scan.rows, std::size_t(0));
        journal.set_reading(scan);
        QVERIFY(!journal.can_save());
        QVERIFY(!journal.sound());
    }
    QCOMPARE(read_file(path), bytes);
}

// One flipped bit at row 1 000 of 100 000 costs that row, and says where it was.
void TestJournal::damage_costs_only_the_damaged_records() {
    QTemporaryDir dir;
    QString path;
    {
        JournalWriter writer;
        QVERIFY(writer.open(dir.path(), start_s, 0.01, nullptr));
        AcquisitionData data;
        for (int i = 0; i < 100000; ++i) {
            // The flow tells the row's number, so the rows read back say which one is missing.
            data.append(start_s + 0.01 * i, 0.01 * i, double(i), Clogging::No,
                        i < 50000 ? "Water" : "Ethanol");
            writer.append(data.rows.back(), i < 50000 ? "Water" : "Ethanol");
        }
        writer.finish();
        path = writer.path();
    }
    QByteArray bytes = read_file(path);
    // Header, the name, then row i.
    const int at = journal_bytes::record_at(1 + 1000) + 17;
    bytes[at] = char(bytes[at] ^ 0x04);
    QVERIFY(write_file(path, bytes));

    auto journal = claim_one(dir.path());
    QVERIFY(journal);
    JournalScan scan;
    const AcquisitionData loaded = journal->load(&scan);
    QCOMPARE(scan.rows, std::size_t(99999));
    QCOMPARE(scan.damaged_records, qint64(1));
    QCOMPARE(scan.damaged_bytes, qint64(journal_bytes::record_size()));
    QCOMPARE(scan.damage_after_s, loaded.rows[999].time);
    QCOMPARE(scan.damage_before_s, loaded.rows[1000].time);
    QCOMPARE(loaded.rows[999].flow_rate, 999.0);
    QCOMPARE(loaded.rows[1000].flow_rate, 1001.0);
    QCOMPARE(loaded.rows.back().flow_rate, 99999.0);
    QCOMPARE(loaded.liquids, (QStringList{"Water", "Ethanol"}));
    QCOMPARE(loaded.liquids.at(loaded.rows.back().liquid), QString("Ethanol"));
}

void TestJournal::journal_attacks_data() {
    QTest::addColumn<QString>("attack");
    QTest::addColumn<int>("rows");      // recovered, of 300 (400 on the full disk)
    QTest::addColumn<int>("damaged");   // records skipped
    QTest::addColumn<int>("foreign");   // of them sound records of another journal
    QTest::addColumn<int>("misplaced"); // of them sound records of another place
    QTest::addColumn<bool>("header_trusted");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("shift");   // bytes put in (or, less than 0, taken out)
    QTest::addColumn<int>("rows_of"); // the rows the journal was written with
    // Bytes skipped, if not the damaged records' and the shift; bytes after the last good record
    // taken as a crash's, if more than a record may not be.
    QTest::addColumn<int>("damaged_bytes");
    QTest::addColumn<int>("tail");
    QTest::addColumn<int>("unknown_liquid"); // rows whose liquid's name was lost
    using Stop = journal_format::StopReason;
    // Header: the header alone is lost; the rows tell the start and period.
    QTest::newRow("flipped header bit") << "flipped header bit" << 300 << 0 << 0 << 0 << false
                                        << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("other magic") << "other magic" << 300 << 0 << 0 << 0 << false << int(Stop::none)
                                 << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("start not a number") << "start nan" << 300 << 0 << 0 << 0 << false
                                        << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("start infinite") << "start inf" << 300 << 0 << 0 << 0 << false << int(Stop::none)
                                    << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("period not a number") << "period nan" << 300 << 0 << 0 << 0 << false
                                         << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    // A 4 KiB block of an older journal over the same bytes: its 101 whole records stand in
    // their places but belong to another journal; the two it cuts fail their CRC.
    QTest::newRow("block from an older journal") << "older block" << 197 << 103 << 101 << 0 << true
                                                 << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("record copied over another") << "copied record" << 299 << 1 << 0 << 1 << true
                                                << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("full disk, then space freed") << "space freed" << 400 << 0 << 0 << 0 << true
                                                 << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("cut short on a full disk") << "cut short" << 100 << 0 << 0 << 0 << true
                                              << int(Stop::disk_full) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("empty lock, own pid in the name")
        << "own pid" << 300 << 0 << 0 << 0 << true << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    // Another journal's first 4 KiB: its header, whose start is not the one the file's name
    // gives, its 101 records and the record they cut, among them the liquid's name; its last
    // 4 KiB, past the record they cut.
    QTest::newRow("first block of another journal")
        << "other first block" << 199 << 102 << 101 << 0 << false << int(Stop::none) << 0 << 300
        << -1 << -1 << 199;
    QTest::newRow("last block of another journal")
        << "other last block" << 197 << 103 << 102 << 0 << true << int(Stop::none) << 0 << 300 << -1
        << -1 << 0;
    // The last 4 KiB overwritten: far more than a crash leaves of the last record.
    QTest::newRow("last block of zeros") << "zeroed end" << 197 << 103 << 0 << 0 << true
                                         << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    QTest::newRow("last block of random bytes") << "random end" << 197 << 103 << 0 << 0 << true
                                                << int(Stop::none) << 0 << 300 << -1 << -1 << 0;
    // Bytes put in or taken out inside row 149: the rows after it are found where they now are.
    QTest::newRow("a byte put in")
        << "put in 1" << 299 << 1 << 0 << 0 << true << int(Stop::none) << 1 << 300 << -1 << -1 << 0;
    QTest::newRow("a byte taken out") << "taken out 1" << 299 << 1 << 0 << 0 << true
                                      << int(Stop::none) << -1 << 300 << -1 << -1 << 0;
    QTest::newRow("100 bytes put in") << "put in 100" << 299 << 1 << 0 << 0 << true
                                      << int(Stop::none) << 100 << 300 << -1 << -1 << 0;
    QTest::newRow("45 bytes taken out, into the next row")
        << "taken out 45" << 298 << 2 << 0 << 0 << true << int(Stop::none) << -45 << 300 << -1 << -1
        << 0;
    // Another journal's first bytes over this one's, its header included, as many as to
    // outnumber what is left of this one: the file's name still tells whose rows remain.
    QTest::newRow("4 KiB of another journal over 150 rows")
        << "other first 4096" << 49 << 102 << 101 << 0 << false << int(Stop::none) << 0 << 150 << -1
        << -1 << 49;
    QTest::newRow("28,000 bytes of another journal over 1,360 rows")
        << "other first 28000" << 662 << 699 << 699 << 0 << false << int(Stop::none) << 0 << 1360
        << -1 << -1 << 662;
    // Two thirds of the file from another journal, to its end: the header stands.
    QTest::newRow("another journal over more than half")
        << "other from 4096" << 100 << 200 << 199 << 0 << true << int(Stop::none) << 0 << 300 << -1
        << -1 << 0;
    QTest::newRow("another journal over more than half, the header damaged")
        << "other from 4096, header flipped" << 100 << 200 << 199 << 0 << false << int(Stop::none)
        << 0 << 300 << -1 << -1 << 0;
    // After the last record: only the start of this journal's next record, or zeros within the
    // file system's block, is what a crash leaves.
    QTest::newRow("37 random bytes after the last record")
        << "random tail 37" << 300 << 1 << 0 << 0 << true << int(Stop::none) << 0 << 300 << 37 << 0
        << 0;
    QTest::newRow("1 MiB of zeros after the last record")
        << "zeros tail 1048576" << 300 << 26215 << 0 << 0 << true << int(Stop::none) << 0 << 300
        << 1048576 << 0 << 0;
    QTest::newRow("a torn record of this journal")
        << "torn own" << 300 << 0 << 0 << 0 << true << int(Stop::none) << 0 << 300 << -1 << 25 << 0;
    QTest::newRow("the start of another journal's record")
        << "torn other" << 300 << 1 << 0 << 0 << true << int(Stop::none) << 0 << 300 << 25 << 0
        << 0;
    // A sound record of a kind this program does not know, in its place: passed over.
    QTest::newRow("a record of a later kind") << "later kind" << 299 << 0 << 0 << 0 << true
                                              << int(Stop::none) << 0 << 300 << -1 << 0 << 0;
    QTest::newRow("zeros to the end of the block")
        << "zeros to block end" << 300 << 0 << 0 << 0 << true << int(Stop::none) << 0 << 300 << -1
        << 208 << 0;
}

// Whatever was done to a journal, it loses only what was damaged, and says what that was: no
// row of another journal or another place is recovered, and every journal is offered.
void TestJournal::journal_attacks() {
    QFETCH(QString, attack);
    QFETCH(int, rows);
    QFETCH(int, damaged);
    QFETCH(int, foreign);
    QFETCH(int, misplaced);
    QFETCH(bool, header_trusted);
    QFETCH(int, stop);
    QFETCH(int, shift);
    QFETCH(int, rows_of);
    QFETCH(int, damaged_bytes);
    QFETCH(int, tail);
    QFETCH(int, unknown_liquid);

    QTemporaryDir dir;
    QString folder = dir.path();
    QString name = "recording-20230712-101909-1-0.journal";
    std::unique_ptr<FullDiskJournal> full;
    QByteArray bytes = numbered_journal(rows_of);
    QVERIFY(!bytes.isEmpty());
    const int record = journal_bytes::record_size();
    // The row this journal, or another, would have written next.
    const auto next_record = [rows_of](const QByteArray& journal) {
        return journal_format::encode_row(
            journal_format::current_version,
            AcquisitionRow{start_s + 0.01 * rows_of, round_decimal(0.01 * rows_of, 2),
                           double(rows_of), true, Clogging::No, 0},
            quint32(rows_of + 1), journal_bytes::journal_id_of(journal));
    };
    if (attack == "flipped header bit") {
        bytes[17] = char(bytes[17] ^ 0x08);
    } else if (attack.startsWith("other first ") && attack != "other first block") {
        // Recorded in 2020, with as many rows.
        const QByteArray other = numbered_journal(rows_of, 1580000000.0);
        const int length = attack.mid(int(strlen("other first "))).toInt();
        bytes.replace(0, length, other.left(length));
    } else if (attack.startsWith("other from ")) {
        const QByteArray other = numbered_journal(rows_of, 1580000000.0);
        QCOMPARE(other.size(), bytes.size());
        const int from = attack.mid(int(strlen("other from ")), 4).toInt();
        bytes.replace(from, bytes.size() - from, other.mid(from));
        if (attack.endsWith("header flipped"))
            bytes[17] = char(bytes[17] ^ 0x08);
    } else if (attack.startsWith("random tail ")) {
        QRandomGenerator random(20230712);
        for (int i = attack.mid(int(strlen("random tail "))).toInt(); i > 0; --i)
            bytes += char(random.bounded(256));
    } else if (attack.startsWith("zeros tail ")) {
        bytes += QByteArray(attack.mid(int(strlen("zeros tail "))).toInt(), '\0');
    } else if (attack == "later kind") {
        const int at = journal_bytes::record_at(150);
        bytes[at] = 'Z';
        journal_format::seal(bytes.data() + at, record);
    } else if (attack == "torn own") {
        bytes += next_record(bytes).left(25);
    } else if (attack == "torn other") {
        bytes += next_record(numbered_journal(rows_of, 1580000000.0)).left(25);
    } else if (attack == "zeros to block end") {
        struct stat st;
        QCOMPARE(::stat(qPrintable(folder), &st), 0);
        const int block = int(st.st_blksize);
        QCOMPARE(block - bytes.size() % block, tail);
        bytes += QByteArray(tail, '\0');
    } else if (attack == "other magic") {
        bytes[0] = 'X';
    } else if (attack.startsWith("start ") || attack == "period nan") {
        const double bad = attack.endsWith("inf") ? std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::quiet_NaN();
        bytes = journal_bytes::with_header(bytes, attack.startsWith("start") ? bad : start_s,
                                           attack.startsWith("start") ? 0.01 : bad);
    } else if (attack == "older block") {
        // Recorded in 2020, laid out alike.
        const QByteArray older = numbered_journal(300, 1580000000.0);
        QVERIFY(journal_bytes::journal_id_of(older) != journal_bytes::journal_id_of(bytes));
        bytes.replace(4096, 4096, older.mid(4096, 4096));
    } else if (attack.startsWith("other ")) {
        const QByteArray other = numbered_journal(300, 1580000000.0);
        QCOMPARE(other.size(), bytes.size());
        const int at = attack == "other first block" ? 0 : bytes.size() - 4096;
        bytes.replace(at, 4096, other.mid(at, 4096));
    } else if (attack == "zeroed end") {
        std::memset(bytes.data() + bytes.size() - 4096, 0, 4096);
    } else if (attack == "random end") {
        QRandomGenerator random(20230712);
        for (int i = bytes.size() - 4096; i < bytes.size(); ++i)
            bytes[i] = char(random.bounded(256));
    } else if (attack.startsWith("put in ") || attack.startsWith("taken out ")) {
        const int at = journal_bytes::record_at(150) + 5;
        if (shift > 0)
            bytes.insert(at, QByteArray(shift, '\x5a'));
        else
            bytes.remove(at, -shift);
    } else if (attack == "copied record") {
        bytes.replace(journal_bytes::record_at(50), record,
                      bytes.mid(journal_bytes::record_at(10), record));
    } else if (attack == "space freed" || attack == "cut short") {
        full = std::make_unique<FullDiskJournal>();
        if (!full->disk.mounted())
            QSKIP("a small file system cannot be mounted here");
        QVERIFY(full->write(attack == "space freed"));
        // Told once when it stopped, and once more if it held every row again.
        QCOMPARE(full->problems.size(), attack == "space freed" ? 2 : 1);
        QVERIFY2(full->problems.front().contains("failed"), qPrintable(full->problems.front()));
        if (attack == "space freed")
            QCOMPARE(full->problems.back(), QString());
        // Every row once, in order, whether the journal caught up (and gave its memory back) or
        // still kept the rows after the first 100 in memory.
        AcquisitionData handed;
        for (int i = 0; i < 400; ++i)
            handed.append(start_s + 0.01 * i, round_decimal(0.01 * i, 2), double(i), Clogging::No,
                          "Water");
        QCOMPARE(full->read_back, csv_bytes(handed));
        // Every record on disk once it caught up; short of the kept ones while it cannot.
        if (attack == "space freed")
            QCOMPARE(full->bytes_at_end, qint64(journal_bytes::record_at(401)));
        else
            QVERIFY2(full->bytes_at_end < journal_bytes::record_at(401),
                     qPrintable(QString::number(full->bytes_at_end)));
        folder = full->folder;
        name.clear();
    } else if (attack == "own pid") {
        name = QStringLiteral("recording-20230712-101909-%1-0.journal")
                   .arg(QCoreApplication::applicationPid());
        QVERIFY(write_file(QDir(folder).filePath(name + ".lock"), QByteArray()));
    }
    if (!name.isEmpty())
        QVERIFY(write_file(QDir(folder).filePath(name), bytes));

    auto journal = claim_one(folder);
    QVERIFY(journal);
    QCOMPARE(journal->standing(), UnfinishedJournal::Standing::claimed);
    QCOMPARE(journal_unreadable_text(journal->error()), QString());
    // Another journal's header holds together: it is found foreign once read through.
    const bool copied_header = attack.startsWith("other first");
    QCOMPARE(journal->header_problem() == HeaderProblem::none, header_trusted || copied_header);
    QCOMPARE(int(journal->stop_reason()), stop);
    JournalScan scan;
    const AcquisitionData loaded = journal->load(&scan);
    QCOMPARE(int(scan.rows), rows);
    QCOMPARE(int(scan.damaged_records), damaged);
    QCOMPARE(int(scan.foreign_records), foreign);
    QCOMPARE(int(scan.misplaced_records), misplaced);
    QCOMPARE(scan.damaged_bytes,
             damaged_bytes < 0 ? qint64(damaged) * record + shift : qint64(damaged_bytes));
    // A write the full disk cut short may leave the start of a record behind.
    if (tail < 0)
        QVERIFY2(scan.tail_bytes < record, qPrintable(QString::number(scan.tail_bytes)));
    else
        QCOMPARE(scan.tail_bytes, qint64(tail));
    QCOMPARE(scan.rows_without_liquid, std::size_t(unknown_liquid));
    QVERIFY(scan.complete);
    // Each row recovered is one of this recording's, in its order, with its own stamp.
    double last_flow = -1;
    for (const AcquisitionRow& row : loaded.rows) {
        QVERIFY2(row.flow_rate > last_flow, qPrintable(QString::number(row.flow_rate)));
        QCOMPARE(row.stamp_seconds, start_s + 0.01 * row.flow_rate);
        last_flow = row.flow_rate;
    }
    journal->set_reading(scan);
    QCOMPARE(journal->header_problem() == HeaderProblem::none, header_trusted);
    // Bytes at the end that no crash leaves are named in the list.
    if (attack.contains("tail") || attack == "torn other")
        QVERIFY2(recovery_state_text(*journal).contains(
                     QStringLiteral("and %1 bytes after its last record that no crash leaves")
                         .arg(damaged_bytes)),
                 qPrintable(recovery_state_text(*journal)));
    // The start and period come from the header, or else from the rows.
    QCOMPARE(journal->start_time(), start_s);
    QVERIFY2(qAbs(journal->period_s() - 0.01) < 1e-9,
             qPrintable(QString::number(journal->period_s())));
    QVERIFY(journal->can_save());
    // Only a journal found whole is deleted once saved; any other is kept aside.
    QCOMPARE(journal->sound(), header_trusted && damaged == 0);
}

void TestJournal::identity_weighs_name_header_and_records_data() {
    QTest::addColumn<bool>("named");     // the file's name tells the start
    QTest::addColumn<QString>("header"); // none, own start, other start, damaged start
    QTest::addColumn<quint32>("header_id");
    // Records in their places and rows among them that tell the name's start, for ids 1 and 2.
    QTest::addColumn<QList<qint64>>("tallies");
    QTest::addColumn<quint32>("id"); // 0: none
    QTest::addColumn<bool>("header_foreign");
    using L = QList<qint64>;
    QTest::newRow("the name's start in the header outweighs a larger block")
        << true << "own start" << 1u << L{50, 50, 100, 0} << 1u << false;
    QTest::newRow("another start in the header: the rows telling the name's start, however few")
        << true << "other start" << 2u << L{49, 49, 101, 101} << 1u << true;
    // A name whose start no row tells is not this file's: the file is what it says it is.
    QTest::newRow("another start in the header, and no row tells the name's: the header")
        << true << "other start" << 2u << L{0, 0, 300, 0} << 2u << false;
    QTest::newRow("no header, and no row tells the name's start: the most records")
        << true << "none" << 0u << L{10, 0, 700, 0} << 2u << false;
    QTest::newRow("a damaged start, its own rows tell the name's")
        << true << "damaged start" << 1u << L{300, 300, 0, 0} << 1u << false;
    QTest::newRow("a damaged start, another id's rows tell the name's")
        << true << "damaged start" << 2u << L{10, 10, 200, 0} << 1u << true;
    // A journal started within seconds of this one tells the same start.
    QTest::newRow("rows of two ids tell the start, the header damaged: neither")
        << true << "none" << 0u << L{100, 100, 200, 200} << 0u << false;
    QTest::newRow("rows of two ids tell the start, a damaged start's id decides")
        << true << "damaged start" << 1u << L{100, 100, 200, 200} << 1u << false;
    QTest::newRow("a name without a start: the header stands")
        << false << "other start" << 1u << L{0, 0, 1000, 0} << 1u << false;
    QTest::newRow("a name without a start and no header: the most records")
        << false << "none" << 0u << L{10, 0, 20, 0} << 2u << false;
}

// The name is what a copy cannot bring along: a header or rows that tell another start are
// another journal's, whatever their number.
void TestJournal::identity_weighs_name_header_and_records() {
    QFETCH(bool, named);
    QFETCH(QString, header);
    QFETCH(quint32, header_id);
    QFETCH(QList<qint64>, tallies);
    QFETCH(quint32, id);
    QFETCH(bool, header_foreign);
    const qint64 name_second = qint64(std::floor(start_s));
    std::optional<journal_format::Header> h;
    if (header != "none") {
        h = journal_format::Header{};
        h->journal_id = header_id;
        h->period_s = 0.01;
        h->start_time = header == "own start"     ? start_s
                        : header == "other start" ? 1580000000.0
                                                  : std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<journal_scan::IdTally> seen;
    for (quint32 i = 0; i < 2; ++i)
        if (tallies.at(int(2 * i)) > 0)
            seen.push_back({i + 1, tallies.at(int(2 * i)), tallies.at(int(2 * i + 1))});
    const journal_scan::Identity identity = journal_scan::decide_identity(
        named ? std::optional<qint64>(name_second) : std::nullopt, h, seen);
    QCOMPARE(identity.id.value_or(0), id);
    QCOMPARE(identity.header_foreign, header_foreign);
}

void TestJournal::only_what_a_crash_leaves_is_a_torn_tail_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<qint64>("begin");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("sound_records");
    QTest::addColumn<bool>("torn");
    // The next record of a journal with id 7 whose last record stood at place 300.
    const QByteArray next = journal_format::encode_row(
        3, AcquisitionRow{start_s, 3.0, 1.0, true, Clogging::No, 0}, 301, 7);
    const QByteArray misplaced = journal_format::encode_row(
        3, AcquisitionRow{start_s, 3.0, 1.0, true, Clogging::No, 0}, 302, 7);
    const QByteArray foreign = journal_format::encode_row(
        3, AcquisitionRow{start_s, 3.0, 1.0, true, Clogging::No, 0}, 301, 8);
    QTest::newRow("zeros to the block's end")
        << 3 << 12080ll << 12288ll << QByteArray() << false << true;
    QTest::newRow("zeros past the block's end")
        << 3 << 12080ll << 12289ll << QByteArray() << false << false;
    QTest::newRow("a block of zeros from a block's start")
        << 3 << 8192ll << 12288ll << QByteArray() << false << true;
    QTest::newRow("the start of the next record")
        << 3 << 12080ll << 12105ll << next.left(25) << false << true;
    QTest::newRow("the start of the next record, zeros to the block's end")
        << 3 << 12080ll << 12288ll << next.left(25) << false << true;
    QTest::newRow("the start of the next record, zeros past the block's end")
        << 3 << 12080ll << 16384ll << next.left(25) << false << false;
    QTest::newRow("its kind alone") << 3 << 12080ll << 12081ll << next.left(1) << false << true;
    QTest::newRow("a record of another place")
        << 3 << 12080ll << 12105ll << misplaced.left(25) << false << false;
    QTest::newRow("a record of another journal")
        << 3 << 12080ll << 12105ll << foreign.left(25) << false << false;
    QTest::newRow("a whole record's length") << 3 << 12080ll << 12120ll << next << false << false;
    QTest::newRow("sound records of another journal")
        << 3 << 12080ll << 12120ll << QByteArray() << true << false;
    QTest::newRow("an older row's start")
        << 2 << 9632ll << 9650ll << QByteArray("R\x01", 2) << false << true;
    QTest::newRow("an older version's unknown kind")
        << 2 << 9632ll << 9650ll << QByteArray("X\x01", 2) << false << false;
}

void TestJournal::only_what_a_crash_leaves_is_a_torn_tail() {
    QFETCH(int, version);
    QFETCH(qint64, begin);
    QFETCH(qint64, end);
    QFETCH(QByteArray, head);
    QFETCH(bool, sound_records);
    QFETCH(bool, torn);
    journal_scan::Tail tail;
    tail.begin = begin;
    tail.end = end;
    tail.block = 4096;
    tail.head = head;
    tail.sound_records = sound_records;
    tail.version = quint32(version);
    if (version >= 3)
        tail.journal_id = 7;
    tail.next_place = 301;
    tail.torn_limit = journal_format::record_size(quint32(version));
    QCOMPARE(journal_scan::tail_is_torn(tail), torn);
}

void TestJournal::first_version_is_still_read() {
    using namespace journal_bytes;
    QByteArray bytes = header(1, start_s, 1.0) + v1_liquid(0, "Water");
    for (int i = 0; i < 4; ++i) {
        if (i == 2)
            bytes += v1_liquid(1, comma_quote);
        bytes += row(start_s + i, i, 10.0 + i, quint16(i >= 2));
    }
    QByteArray damaged = bytes;
    // The second row, after the header and the 17-byte name.
    damaged[32 + 17 + 32 + 5] = 'x';

    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, damaged));
    auto journal = claim_one(dir.path());
    QVERIFY(journal);
    JournalScan scan;
    const AcquisitionData loaded = journal->load(&scan);
    QCOMPARE(journal->start_time(), start_s);
    QCOMPARE(scan.rows, std::size_t(3));
    QCOMPARE(scan.damaged_bytes, qint64(32));
    QCOMPARE(loaded.liquids, (QStringList{"Water", comma_quote}));
    QCOMPARE(loaded.rows[1].flow_rate, 12.0);
    QCOMPARE(loaded.liquids.at(loaded.rows[2].liquid), comma_quote);
}

void TestJournal::journals_that_hold_nothing_are_removed() {
    QTemporaryDir dir;
    const QString empty = dir.filePath("recording-20230712-101909-1-0.journal");
    const QString header_only = dir.filePath("recording-20230712-101910-1-0.journal");
    QVERIFY(write_file(empty, QByteArray()));
    QVERIFY(write_file(header_only, journal_bytes::header(2, start_s, 1.0)));
    QVERIFY(claim_unfinished_journals(dir.path()).empty());
    QCOMPARE(files_in(dir.path()), QStringList());

    // A recorder killed before its first write leaves just that.
    Recording r;
    r.start(dir.path());
    QCOMPARE(journals_in(dir.path()).size(), 1);
    QCOMPARE(QFileInfo(journals_in(dir.path()).value(0)).size(),
             qint64(journal_bytes::header_size()));
}

void TestJournal::only_plain_files_are_read_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    const QString link = "It could not be opened: it is a link, which is not followed.";
    QTest::newRow("pipe") << "pipe"
                          << "It could not be opened: it is not a plain file.";
    QTest::newRow("link to a pipe") << "link-pipe" << link;
    QTest::newRow("link to a journal elsewhere") << "link-journal" << link;
    QTest::newRow("link to a device") << "link-device" << link;
}

// Nothing named like a journal can make the start wait, and no link is followed.
void TestJournal::only_plain_files_are_read() {
    QFETCH(QString, kind);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals");
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("recording-20230712-101909-1-0.journal");
    const QString pipe = dir.filePath("pipe");
    const QString elsewhere = dir.filePath("elsewhere.journal");
    QVERIFY(write_file(elsewhere, reference_journal().bytes));
    if (kind == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "link-pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
    }
    if (kind == "link-journal")
        QVERIFY(QFile::link(elsewhere, path));
    if (kind == "link-device")
        QVERIFY(QFile::link("/dev/zero", path));

    // On a thread, so that a claim that blocks fails the test instead of hanging it.
    auto claiming = std::async(std::launch::async, [&] {
        auto claimed = claim_unfinished_journals(folder);
        return claimed.size() == 1 ? journal_unreadable_text(claimed.front()->error()) + '|' +
                                         QString::number(claimed.front()->scan().rows)
                                   : QStringLiteral("%1 claimed").arg(claimed.size());
    });
    if (claiming.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader so the thread can end, then report.
        if (kind.contains("pipe")) {
            const int fd = ::open(QFile::encodeName(kind == "pipe" ? path : pipe).constData(),
                                  O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QFAIL("claiming the journals blocked");
    }
    QCOMPARE(claiming.get(), told + "|0");
    QCOMPARE(read_file(elsewhere), reference_journal().bytes);
}

void TestJournal::every_journal_is_accounted_for_data() {
    QTest::addColumn<QByteArray>("lock"); // the lock's bytes; "folder" makes it a folder
    QTest::addColumn<int>("standing");
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray machine = QSysInfo::machineUniqueId();
    using S = UnfinishedJournal::Standing;
    // The journal's name says pid 1, which runs another program: an unreadable lock is stale.
    QTest::newRow("empty lock") << QByteArray() << int(S::claimed);
    QTest::newRow("garbled lock") << QByteArray("\xff\xfe garbage\n") << int(S::claimed);
    QTest::newRow("lock is a folder") << QByteArray("folder") << int(S::claimed);
    QTest::newRow("lock of another host")
        << QByteArray("4242\ntst_journal\nfar-away-host\n\n\n") << int(S::other_computer);
    QTest::newRow("lock of another machine id")
        << QByteArray("4242\ntst_journal\n" + host + "\nffffffffffffffffffffffffffffffff\n\n")
        << int(S::other_computer);
    // A readable lock of this computer whose owner runs is in use: the test itself is one.
    QTest::newRow("lock of a live process here")
        << QByteArray::number(QCoreApplication::applicationPid() + 0) + "\ntst_journal\n" + host +
               "\n" + machine + "\n\n"
        << -1;
}

// A journal whose lock cannot simply be taken is still reported, with why.
void TestJournal::every_journal_is_accounted_for() {
    QFETCH(QByteArray, lock);
    QFETCH(int, standing);
    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, reference_journal().bytes));
    const QString lock_path = path + ".lock";
    if (lock == "folder")
        QVERIFY(QDir().mkpath(lock_path));
    else
        QVERIFY(write_file(lock_path, lock));

    auto claimed = claim_unfinished_journals(dir.path());
    if (standing < 0) {
        // This very process: its own recording, which is not unfinished.
        QVERIFY(claimed.empty());
        return;
    }
    QCOMPARE(claimed.size(), std::size_t(1));
    const UnfinishedJournal& journal = *claimed.front();
    QCOMPARE(int(journal.standing()), standing);
    QCOMPARE(journal_standing_text(journal).isEmpty(),
             standing == int(UnfinishedJournal::Standing::claimed));
    QCOMPARE(journal.scan().rows, reference_journal().data.size());
    if (journal.standing() == UnfinishedJournal::Standing::claimed) {
        QVERIFY(QFileInfo(lock_path).isFile());
        // Claimed now: a second look does not take it again.
        QVERIFY(claim_unfinished_journals(dir.path()).empty() ||
                claim_unfinished_journals(dir.path()).front()->standing() !=
                    UnfinishedJournal::Standing::claimed);
    }
}

void TestJournal::journal_on_a_full_disk_is_kept_data() {
    QTest::addColumn<bool>("killed_writer");
    QTest::newRow("no lock") << false;
    // Its writer killed after the disk filled: the lock names a process that has gone.
    QTest::newRow("lock of a killed writer") << true;
}

void TestJournal::journal_on_a_full_disk_is_kept() {
    QFETCH(bool, killed_writer);
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals");
    FullDisk disk(folder);
    if (!disk.mounted())
        QSKIP("a small file system cannot be mounted here");
    const QString path = QDir(folder).filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, reference_journal().bytes));
    if (killed_writer) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        // As the toolkit writes a lock: pid, program, host, machine, boot, a line each.
        QVERIFY(write_file(path + ".lock", QByteArray::number(child) + "\ntst_journal\n" +
                                               QSysInfo::machineHostName().toUtf8() + '\n' +
                                               QSysInfo::machineUniqueId() + '\n' +
                                               QSysInfo::bootUniqueId() + '\n'));
    }
    QVERIFY(disk.fill());
    auto claimed = claim_unfinished_journals(folder);
    QCOMPARE(claimed.size(), std::size_t(1));
    QCOMPARE(claimed.front()->standing(), UnfinishedJournal::Standing::disk_full);
    const QString standing = journal_standing_text(*claimed.front());
    QVERIFY2(standing.contains("disk is full"), qPrintable(standing));
    claimed.clear();
    QCOMPARE(read_file(path), reference_journal().bytes);
}

void TestJournal::removed_journal_is_replaced_data() {
    QTest::addColumn<bool>("folder_too");
    QTest::newRow("file removed") << false;
    QTest::newRow("folder removed") << true;
}

// A journal deleted while it runs is said once and replaced by one holding every row so far.
void TestJournal::removed_journal_is_replaced() {
    QFETCH(bool, folder_too);
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals");
    std::atomic<int> notices{0};
    std::mutex notice_mutex;
    QString notice;
    Recording r;
    r.recorder->set_journal_notice_handler([&](const JournalNotice& what) {
        std::lock_guard<std::mutex> lock(notice_mutex);
        notice = journal_notice_text(what);
        notices.fetch_add(1);
    });
    r.start(folder, 1.0);
    QVERIFY(r.clock.step_to(0.0));
    QVERIFY(r.clock.step_to(1.0));
    QCOMPARE(journals_in(folder).size(), 1);
    const QString first = journals_in(folder).value(0);
    // The first rows on disk before the removal: the liquid's name, the rows' facts, two rows.
    QTRY_COMPARE(QFileInfo(first).size(), qint64(journal_bytes::record_at(4)));
    if (folder_too)
        QVERIFY(QDir(folder).removeRecursively());
    else
        QVERIFY(QFile::remove(first));
    QTRY_COMPARE(notices.load(), 1);
    QVERIFY(r.clock.step_to(2.0));
    QVERIFY(r.stop());
    QCOMPARE(journals_in(folder).size(), 1);
    const QString second = journals_in(folder).value(0);
    QVERIFY(second != first);
    QVERIFY(QFile::exists(second));
    {
        std::lock_guard<std::mutex> lock(notice_mutex);
        QVERIFY2(notice.contains(QDir::toNativeSeparators(first)) &&
                     notice.contains(QDir::toNativeSeparators(second)),
                 qPrintable(notice));
    }
    const AcquisitionData recorded = read_all(r.recorder->take_rows());
    r.recorder.reset();
    QCOMPARE(r.failures.load(), 0);
    QCOMPARE(notices.load(), 1);
    auto journal = claim_one(folder);
    QVERIFY(journal);
    QCOMPARE(journal->path(), second);
    QCOMPARE(csv_bytes(journal->load()), csv_bytes(recorded));
    QCOMPARE(journal->start_time(), start_s);
}

// A journal deleted where no new one can be made is read back through its own descriptor: the
// rows it wrote before, then those it kept in memory since.
void TestJournal::removed_journal_without_a_new_one_still_gives_every_row() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("journals");
    Recording r;
    r.start(folder, 1.0);
    QVERIFY(r.clock.step_to(0.0));
    QVERIFY(r.clock.step_to(1.0));
    const QString first = journals_in(folder).value(0);
    // The liquid's name, the rows' facts and two rows.
    QTRY_COMPARE(QFileInfo(first).size(), qint64(journal_bytes::record_at(4)));
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(write_file(folder, "not a folder"));
    QTRY_COMPARE(r.failures.load(), 1);
    QVERIFY(r.clock.step_to(2.0));
    QVERIFY(r.clock.step_to(3.0));
    QVERIFY(r.stop());
    AcquisitionData expected;
    for (int k = 0; k < 4; ++k)
        expected.append(start_s + k, double(k), std::nullopt, Clogging::No, "Water");
    const RecordedRows taken = r.recorder->take_rows();
    QCOMPARE(csv_bytes(read_all(taken)), csv_bytes(expected));
    const QString saved = dir.filePath("saved.csv");
    QCOMPARE(taken.save(saved).outcome, SaveResult::Outcome::saved);
    QCOMPARE(read_file(saved), csv_bytes(expected));
}

// Save and Discard delete a sound journal; one with damaged parts goes aside, out of the offer.
void TestJournal::damaged_journals_are_set_aside() {
    QTemporaryDir dir;
    const ReferenceJournal ref = reference_journal();
    QByteArray damaged = ref.bytes;
    damaged[96 + 10] = char(damaged[96 + 10] ^ 0x01);
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, damaged));
    auto journal = claim_one(dir.path());
    QVERIFY(journal);
    QVERIFY(journal->scan().damaged());
    QVERIFY(journal->set_aside());
    const QString aside = QDir(set_aside_folder(dir.path())).filePath(QFileInfo(path).fileName());
    QCOMPARE(journal->path(), aside);
    journal.reset();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(read_file(aside), damaged);
    QVERIFY(claim_unfinished_journals(dir.path()).empty());
    QCOMPARE(files_in(dir.path()), QStringList());
}

void TestJournal::unwritable_journal_data() {
    QTest::addColumn<QString>("place");
    QTest::newRow("folder under a file") << "under-file";
    QTest::newRow("folder is a file") << "is-file";
    QTest::newRow("disk full at the start") << "full-at-start";
    QTest::newRow("disk fills during the recording") << "fills-later";
}

void TestJournal::unwritable_journal() {
    QFETCH(QString, place);
    UnwritablePlace unwritable;
    const bool ready = unwritable.prepare(place);
    if (unwritable.mount_refused)
        QSKIP("a small file system cannot be mounted here");
    QVERIFY(ready);
    const QString& folder = unwritable.folder;

    Recording r;
    r.start(folder, 0.01);
    QVERIFY(r.clock.step_to(0.0));
    if (place == "fills-later")
        QVERIFY(unwritable.fill());
    // 300 rows caught up, far beyond the page the journal had; between two grid instants, as
    // the grid is a sum of periods.
    // In two strides, each short enough to be caught up rather than skipped as a sleep.
    r.clock.set(start_s + 1.505);
    QVERIFY(r.clock.wait_for_worker_reads(2 * 170));
    r.clock.set(start_s + 3.005);
    QVERIFY(r.clock.wait_for_worker_reads(2 * 170));
    QVERIFY(r.stop());
    // Nothing in the recorder's own memory: the rows the journal could not write it keeps.
    const RecordedRows taken = r.recorder->take_rows();
    QVERIFY(taken.journal());
    QCOMPARE(int(r.recorder->rows_taken()), 301);
    QCOMPARE(int(read_all(taken).size()), 301);
    QTRY_COMPARE(r.failures.load(), 1);
    // A journal that could not start tells why, for the window to say.
    using Cause = JournalProblem::StartCause;
    const JournalProblem failure = [&r] {
        std::lock_guard<std::mutex> lock(r.reason_mutex);
        return r.problem;
    }();
    QCOMPARE(int(failure.start_cause), int(place == "full-at-start" ? Cause::disk_full
                                           : place == "fills-later" ? Cause::none
                                                                    : Cause::folder_not_writable));
    if (failure.start_cause != Cause::none)
        QCOMPARE(failure.folder, folder);
    r.recorder.reset();
    QCOMPARE(r.failures.load(), 1);
    QVERIFY2(!r.reason.isEmpty() && r.reason.contains(QDir::toNativeSeparators(folder)),
             qPrintable(r.reason));
}

void TestJournal::journals_of_live_recordings_are_never_claimed() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    Recording first;
    Recording second;
    first.start(folder);
    const QString first_path = journals_in(folder).value(0);
    second.start(folder);
    QStringList second_journals = journals_in(folder);
    second_journals.removeAll(first_path);
    QCOMPARE(second_journals.size(), 1);
    const QString kept_path = second_journals.value(0);
    QVERIFY(first.clock.step_to(0.0));
    QVERIFY(second.clock.step_to(1.0));
    QCOMPARE(files_in(folder).filter(".journal.lock").size(), 2);
    QVERIFY(claim_unfinished_journals(folder).empty());
    QVERIFY(first.stop());
    QVERIFY(second.stop());
    QVERIFY(claim_unfinished_journals(folder).empty());

    // Saved: gone for good, lock and all.
    QVERIFY(first.recorder->take_journal()->remove());
    QVERIFY(!QFile::exists(first_path));
    QCOMPARE(journals_in(folder), QStringList{kept_path});

    // A new recording gives up the last one's kept journal, which is then unfinished.
    second.clock.set(start_s + 10.0);
    second.recorder->clear();
    second.recorder->start(1.0, start_s + 10.0, folder);
    QVERIFY(second.clock.step_to(10.0));
    QCOMPARE(journals_in(folder).size(), 2);
    {
        auto claimed = claim_unfinished_journals(folder);
        QCOMPARE(claimed.size(), std::size_t(1));
        QCOMPARE(claimed.front()->path(), kept_path);
        QCOMPARE(claimed.front()->load().size(), std::size_t(2));
        // Claimed by this handle: not offered twice.
        QVERIFY(claim_unfinished_journals(folder).empty());
    }
    // Kept for later: offered again.
    auto again = claim_unfinished_journals(folder);
    QCOMPARE(again.size(), std::size_t(1));
    QVERIFY(again.front()->remove());
    QVERIFY(!QFile::exists(kept_path));
    again.clear();
    QVERIFY(claim_unfinished_journals(folder).empty());

    QVERIFY(second.stop());
    QVERIFY(second.recorder->take_journal()->remove());
    first.recorder.reset();
    second.recorder.reset();
    QVERIFY(claim_unfinished_journals(folder).empty());
    QCOMPARE(files_in(folder), QStringList());
}

void TestJournal::killed_recording_is_recovered() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--record-into", folder});
    QVERIFY(child.waitForStarted());
    // Two seconds of rows in the journal.
    const auto journal_rows = [&] {
        const QStringList names = QDir(folder).entryList({"*.journal"}, QDir::Files);
        if (names.size() != 1)
            return qint64(0);
        return (QFileInfo(QDir(folder).filePath(names.front())).size() -
                journal_bytes::header_size()) /
               journal_bytes::record_size();
    };
    QVERIFY(QTest::qWaitFor([&] { return journal_rows() >= 200; }, 10000));
    // The journal of a live recording in another process is not taken, only reported.
    {
        auto in_use = claim_unfinished_journals(folder);
        QCOMPARE(in_use.size(), std::size_t(1));
        QCOMPARE(in_use.front()->standing(), UnfinishedJournal::Standing::in_use);
    }

    // The worst moment: a whole second after a write, where the next one may be due.
    const qint64 seen = journal_rows();
    QVERIFY(QTest::qWaitFor([&] { return journal_rows() > seen; }, 5000));
    const double written_at = wall_clock_seconds();
    QVERIFY(QTest::qWaitFor([&] { return wall_clock_seconds() >= written_at + 1.0; }, 5000));
    const double killed_at = wall_clock_seconds();
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());

    auto claimed = claim_unfinished_journals(folder);
    QCOMPARE(claimed.size(), std::size_t(1));
    const AcquisitionData data = claimed.front()->load();
    QVERIFY(data.size() >= 200);
    const double last = data.rows.back().stamp_seconds;
    QVERIFY2(killed_at - last <= 1.0, qPrintable(QString::number(killed_at - last)));
    for (std::size_t i = 1; i < data.size(); ++i)
        QVERIFY(data.rows[i].stamp_seconds >= data.rows[i - 1].stamp_seconds);
    QVERIFY(claimed.front()->remove());
}

// The child of killed_recording_is_recovered: records at 0.01 s until it is killed.
static int record_until_killed(int argc, char** argv) {
    // The lock names the program, which tells a live owner from a reused process number.
    QCoreApplication app(argc, argv);
    LiveValues live("Water");
    Recorder recorder(live, wall_clock_seconds);
    recorder.start(0.01, wall_clock_seconds(), QString::fromLocal8Bit(argv[2]));
    for (int i = 0; i < 3000; ++i) {
        live.set_reading(10.0 + (i % 100) / 100.0, Clogging::No, quint64(i) + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--record-into") == 0)
        return record_until_killed(argc, argv);
    QCoreApplication app(argc, argv);
    TestJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_journal.moc"
