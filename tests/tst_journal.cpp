#include "acquisition/Journal.h"
#include "acquisition/Recorder.h"
#include "acquisition/csv_writer.h"
#include "common/clock.h"
#include "support/FakeClock.h"
#include "support/FullDisk.h"
#include "support/UnwritablePlace.h"
#include "support/csv.h"
#include "support/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double start_s = 1689157149.25;
const QString comma_quote = QStringLiteral("Oil, \"light\"");

QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The first `count` rows of `data`, with all its names.
AcquisitionData first_rows(const AcquisitionData& data, int count) {
    AcquisitionData prefix = data;
    prefix.rows.resize(std::size_t(count));
    return prefix;
}

// A recorder on a stepped clock, recording with a journal in `folder`.
struct Recording {
    LiveValues live{"Water"};
    FakeClock clock{start_s};
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(live, clock.function());
    std::atomic<int> failures{0};
    std::mutex reason_mutex;
    QString reason;

    Recording() {
        recorder->set_journal_failure_handler([this](const QString& why) {
            std::lock_guard<std::mutex> lock(reason_mutex);
            reason = why;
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
// file ends with a name record and a row record, `tail_bytes` long together.
struct ReferenceJournal {
    AcquisitionData data;
    QByteArray bytes;
    int tail_bytes = 0;
};

ReferenceJournal reference_journal() {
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
    ref.tail_bytes = 12 + int(qstrlen("Ethanol")) + 32;
    return ref;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void default_folder_is_the_programs_own();
    void recovered_rows_save_as_the_recording_would();
    void torn_journals_data();
    void torn_journals();
    void unreadable_journals_data();
    void unreadable_journals();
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
    r.live.set_reading(12.346, "Partial Clogging");
    QVERIFY(r.clock.step_to(0.5));
    r.live.set_reading(std::numeric_limits<double>::quiet_NaN(), "Clogging");
    r.live.set_fluid(comma_quote);
    QVERIFY(r.clock.step_to(1.0));
    r.live.set_reading(-0.0, "No Clogging");
    r.live.set_fluid("Ethanol");
    QVERIFY(r.clock.step_to(1.5));
    r.live.set_fluid("Water");
    QVERIFY(r.clock.step_to(3.0)); // the rows of 2.0 and 2.5 caught up
    QVERIFY(r.stop());
    const AcquisitionData recorded = r.recorder->data();
    QCOMPARE(recorded.size(), std::size_t(7));
    QCOMPARE(recorded.liquids.size(), 3);
    const QString path = r.recorder->journal_path();
    QVERIFY(path.startsWith(folder + '/'));
    // Kept, and still owned while the recorder lives.
    QVERIFY(claim_unfinished_journals(folder).empty());
    r.recorder.reset();
    QCOMPARE(r.failures.load(), 0);

    auto claimed = claim_unfinished_journals(folder);
    QCOMPARE(claimed.size(), std::size_t(1));
    const UnfinishedJournal& journal = *claimed.front();
    QCOMPARE(journal.path(), path);
    QCOMPARE(journal.error(), QString());
    QCOMPARE(journal.start_time(), start_s);
    QCOMPARE(journal.period_s(), 0.5);
    QCOMPARE(journal.dropped_bytes(), qint64(0));
    QCOMPARE(journal.data().liquids, recorded.liquids);
    QCOMPARE(csv_bytes(journal.data()), csv_bytes(recorded));
    const QString saved = dir.filePath("saved.csv");
    QCOMPARE(save_csv(saved, journal.data()), QString());
    QCOMPARE(read_file(saved), csv_bytes(recorded));
    QVERIFY(read_file(saved).contains(",nan,Yes,\"Oil, \"\"light\"\"\"\r\n"));
    QVERIFY(read_file(saved).contains(",-0.0,No,Ethanol\r\n"));
}

void TestJournal::torn_journals_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("kept"); // bytes up to the end of the last record read

    const ReferenceJournal ref = reference_journal();
    QVERIFY(!ref.bytes.isEmpty());
    const QByteArray& whole = ref.bytes;
    const int size = whole.size();
    const int all = int(ref.data.size());
    QTest::newRow("whole") << whole << all << size;
    // Cut at every byte of the last name record and the last row.
    for (int cut = 1; cut <= ref.tail_bytes; ++cut) {
        QTest::addRow("cut %d bytes short", cut)
            << whole.left(size - cut) << all - 1 << (cut <= 32 ? size - 32 : size - ref.tail_bytes);
    }
    QTest::newRow("garbage tail") << whole + QByteArray("\x5a\x13\xff\x00garbage", 11) << all
                                  << size;
    QTest::newRow("tail of zeros") << whole + QByteArray(4096, '\0') << all << size;
    QByteArray row_like(32, '\x11');
    row_like[0] = 'R';
    row_like[2] = 0;
    row_like[3] = 0;
    QTest::newRow("tail shaped as a row") << whole + row_like << all << size;
    const QByteArray name_like = QByteArray("L\0\x03\0\xff\xff\xff\x7f", 8) + QByteArray(20, 'x');
    QTest::newRow("tail shaped as a huge name") << whole + name_like << all << size;

    // The records: header 32, name 17, row, row, name 24, row, row, row, name 19, row.
    const int second_row = 32 + 17 + 32;
    QByteArray flipped = whole;
    flipped[second_row + 10] = char(flipped[second_row + 10] ^ 0x01);
    QTest::newRow("damaged middle row") << flipped << 1 << second_row;
    QByteArray bad_name = whole;
    bad_name[second_row + 32 + 9] = 'X';
    QTest::newRow("damaged name record") << bad_name << 2 << second_row + 32;
    QTest::newRow("header only") << whole.left(32) << 0 << 32;
}

void TestJournal::torn_journals() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(int, kept);
    static const ReferenceJournal ref = reference_journal();

    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, bytes));
    auto claimed = claim_unfinished_journals(dir.path());
    QCOMPARE(claimed.size(), std::size_t(1));
    const UnfinishedJournal& journal = *claimed.front();
    QCOMPARE(journal.error(), QString());
    QCOMPARE(int(journal.data().size()), rows);
    QCOMPARE(csv_bytes(journal.data()), csv_bytes(first_rows(ref.data, rows)));
    QCOMPARE(journal.dropped_bytes(), qint64(bytes.size() - kept));
}

void TestJournal::unreadable_journals_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = reference_journal().bytes;
    QVERIFY(!whole.isEmpty());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut header") << whole.left(31);
    QByteArray bad_magic = whole;
    bad_magic[0] = 'X';
    QTest::newRow("other magic") << bad_magic;
    QByteArray bad_start = whole;
    bad_start[13] = char(bad_start[13] ^ 0x40);
    QTest::newRow("damaged start time") << bad_start;
    QTest::newRow("not a journal")
        << QByteArray("Date,Time (s),Flow Rate (ul/min),Clogging,Liquid\r\n");
}

// Offered with a reason, never deleted on its own.
void TestJournal::unreadable_journals() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("recording-20230712-101909-1-0.journal");
    QVERIFY(write_file(path, bytes));
    {
        auto claimed = claim_unfinished_journals(dir.path());
        QCOMPARE(claimed.size(), std::size_t(1));
        QVERIFY2(claimed.front()->error().contains(path), qPrintable(claimed.front()->error()));
        QVERIFY(claimed.front()->data().empty());
    }
    QCOMPARE(read_file(path), bytes);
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
    r.clock.set(start_s + 3.005);
    QVERIFY(r.clock.wait_for_worker_reads(2 * 320));
    QVERIFY(r.stop());
    QCOMPARE(int(r.recorder->data().size()), 301);
    QTRY_COMPARE(r.failures.load(), 1);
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
    second.start(folder);
    QVERIFY(first.clock.step_to(0.0));
    QVERIFY(second.clock.step_to(1.0));
    QCOMPARE(files_in(folder).filter(".journal.lock").size(), 2);
    QVERIFY(claim_unfinished_journals(folder).empty());
    QVERIFY(first.stop());
    QVERIFY(second.stop());
    QVERIFY(claim_unfinished_journals(folder).empty());

    // Saved: gone for good, lock and all.
    const QString first_path = first.recorder->journal_path();
    QVERIFY(first.recorder->remove_journal());
    QVERIFY(!QFile::exists(first_path));
    QVERIFY(first.recorder->journal_path().isEmpty());

    // A new recording gives up the last one's kept journal, which is then unfinished.
    const QString kept_path = second.recorder->journal_path();
    second.clock.set(start_s + 10.0);
    second.recorder->clear();
    second.recorder->start(1.0, start_s + 10.0, folder);
    QVERIFY(second.clock.step_to(10.0));
    const QString running_path = second.recorder->journal_path();
    QVERIFY(running_path != kept_path);
    {
        auto claimed = claim_unfinished_journals(folder);
        QCOMPARE(claimed.size(), std::size_t(1));
        QCOMPARE(claimed.front()->path(), kept_path);
        QCOMPARE(claimed.front()->data().size(), std::size_t(2));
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
    QVERIFY(second.recorder->remove_journal());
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
        return (QFileInfo(QDir(folder).filePath(names.front())).size() - 32) / 32;
    };
    QVERIFY(QTest::qWaitFor([&] { return journal_rows() >= 200; }, 10000));
    // The journal of a live recording in another process is not taken.
    QVERIFY(claim_unfinished_journals(folder).empty());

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
    const AcquisitionData& data = claimed.front()->data();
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
        live.set_reading(10.0 + (i % 100) / 100.0, "No Clogging");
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
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
