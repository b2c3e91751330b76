/*
 * Checks the CSV text produced for recorded measurements byte by byte, from one time stamp or
 * record up to a whole file on disk. The low-level cases fix the stamp and quoting rules with
 * literal expectations; the bulk case then uses those same two functions to predict what the
 * chunked writer must emit. Save cases work in temporary folders and check what is left there
 * afterwards. Stamps are rendered in local time, so the time zone is state shared by the whole
 * process: it starts as UTC, some cases change it, and it is put back after each one.
 */
#include "support/test_main.h"
#include "acquisition/csv_writer.h"
#include "common/numbers.h"
#include "support/csv.h"
#include "support/files.h"
#include "support/texts.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <ctime>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// 2023-07-12 10:19:09 UTC.
constexpr double example_second = 1689157149.0;

const QByteArray& header = texts::csv_header;

// Changing the TZ variable alone is not enough: tzset() makes the C library read it again, and
// local-time conversions may otherwise go on using the old zone.
void set_time_zone(const QByteArray& tz) {
    qputenv("TZ", tz);
    tzset();
}

// The stamp's fraction of 0.575 s and the elapsed time 0.0 are fixed, so under UTC each row built
// here begins "23/07/12_10:19:09.57,0.0,".
AcquisitionData one_row(std::optional<double> flow, Clogging clogging, const QString& liquid) {
    AcquisitionData data;
    data.append(example_second + 0.575, 0.0, flow, clogging, liquid);
    return data;
}

} // namespace

Q_DECLARE_METATYPE(AcquisitionData)

class TestCsv : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale::c());
        set_time_zone("UTC");
    }
    // Runs after each data row, even one that failed: QCOMPARE returns from the test function at
    // once, so the functions themselves could not be relied on to restore the zone.
    void cleanup() { set_time_zone("UTC"); }

    void format_stamp_data();
    void format_stamp();
    void csv_record_data();
    void csv_record();
    void example_file();
    void record_fields_data();
    void record_fields();
    void many_rows_match_record_by_record();
    void refusing_device();
    void save_replaces_longer_file();
    void save_failure_data();
    void save_failure();
};

void TestCsv::format_stamp_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<double>("reading");
    QTest::addColumn<QString>("expected");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("example") << QByteArray("UTC") << example_second + 0.575
                             << "23/07/12_10:19:09.57";
    QTest::newRow("truncated, not rounded up")
        << QByteArray("UTC") << example_second + 0.999 << "23/07/12_10:19:09.99";
    QTest::newRow("whole second") << QByteArray("UTC") << example_second << "23/07/12_10:19:09.00";
    // POSIX zone strings count westwards, so CET-1 is one hour ahead of UTC; 12 July falls under
    // its summer rule, which adds another, and 10:19 becomes 12:19.
    QTest::newRow("local summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
                                       << example_second + 0.575 << "23/07/12_12:19:09.57";
    QTest::newRow("local, other side of midnight")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0") << 1672531200.5 << "22/12/31_19:00:00.50";
    QTest::newRow("epoch") << QByteArray("UTC") << 0.0 << "70/01/01_00:00:00.00";
    // The double nearest 0.03 lies below it, so its hundredths truncate to 2.
    QTest::newRow("exactly below a hundredth")
        << QByteArray("UTC") << 0.03 << "70/01/01_00:00:00.02";
    // Seconds are split by rounding down, not towards zero: -0.25 is second -1 plus 0.75, hence
    // 23:59:59.75 of the day before the epoch.
    QTest::newRow("before 1970") << QByteArray("UTC") << -0.25 << "69/12/31_23:59:59.75";
    QTest::newRow("just before 1970") << QByteArray("UTC") << -1e-9 << "69/12/31_23:59:59.99";
    QTest::newRow("not a number") << QByteArray("UTC") << nan << "";
    QTest::newRow("infinite") << QByteArray("UTC") << inf << "";
}

void TestCsv::format_stamp() {
    QFETCH(QByteArray, tz);
    QFETCH(double, reading);
    QFETCH(QString, expected);
    set_time_zone(tz);
    QCOMPARE(::format_stamp(reading), expected);
}

void TestCsv::csv_record_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QStringList{"a", "b c", "10%"} << QByteArray("a,b c,10%\r\n");
    QTest::newRow("empty fields") << QStringList{"", "", ""} << QByteArray(",,\r\n");
    QTest::newRow("comma") << QStringList{"a,b", "c"} << QByteArray("\"a,b\",c\r\n");
    QTest::newRow("quote doubled")
        << QStringList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"\r\n");
    QTest::newRow("CR") << QStringList{"a\rb"} << QByteArray("\"a\rb\"\r\n");
    QTest::newRow("LF") << QStringList{"a\nb", "x"} << QByteArray("\"a\nb\",x\r\n");
    QTest::newRow("no quoting for other punctuation")
        << QStringList{" a ", "'b'", "c;d\t"} << QByteArray(" a ,'b',c;d\t\r\n");
}

void TestCsv::csv_record() {
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, expected);
    QCOMPARE(::csv_record(fields), expected);
}

void TestCsv::example_file() {
    AcquisitionData data;
    data.append(example_second + 0.575, 0.0, 12.346, Clogging::No, "Water");
    data.append(example_second + 1.575, 1.0, 12.351, Clogging::No, "Water");
    QCOMPARE(csv_bytes(data), QByteArray("Date,Time (s),Flow Rate (ul/min),Clogging,Liquid\r\n"
                                         "23/07/12_10:19:09.57,0.0,12.346,No,Water\r\n"
                                         "23/07/12_10:19:10.57,1.0,12.351,No,Water\r\n"));
}

void TestCsv::record_fields_data() {
    QTest::addColumn<AcquisitionData>("data");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray stamp = "23/07/12_10:19:09.57,";
    QTest::newRow("missing flow") << one_row(std::nullopt, Clogging::No, "Water")
                                  << stamp + "0.0,,No,Water\r\n";
    QTest::newRow("negative zero")
        << one_row(-0.0, Clogging::Yes, "Water") << stamp + "0.0,-0.0,Yes,Water\r\n";
    QTest::newRow("nan") << one_row(std::numeric_limits<double>::quiet_NaN(), Clogging::Partial,
                                    "Water")
                         << stamp + "0.0,nan,Partial,Water\r\n";
    QTest::newRow("built-in name kept as is") << one_row(0.5, Clogging::No, "DMEM with 10%FBS")
                                              << stamp + "0.0,0.5,No,DMEM with 10%FBS\r\n";
    QTest::newRow("name with a comma")
        << one_row(0.5, Clogging::No, "Saline, 0.9%") << stamp + "0.0,0.5,No,\"Saline, 0.9%\"\r\n";
    QTest::newRow("name with a quote")
        << one_row(0.5, Clogging::No, "Oil \"A\"") << stamp + "0.0,0.5,No,\"Oil \"\"A\"\"\"\r\n";
}

void TestCsv::record_fields() {
    QFETCH(AcquisitionData, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(csv_bytes(data), header + expected);
}

// Enough rows to cross several output chunks, with stamps that move forward within and across
// seconds and also step back, so the cached date text must follow every change.
void TestCsv::many_rows_match_record_by_record() {
    set_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    AcquisitionData data;
    const QStringList liquids{"Water", "Saline, 0.9%"};
    double stamp = example_second;
    for (int i = 0; i < 60000; ++i) {
        // About 77 rows share one second, then each thousandth row jumps 2.5 s back, so a thousand
        // rows still gain 10.487 s on balance.
        stamp += (i % 1000 == 999) ? -2.5 : 0.013;
        const std::optional<double> flow =
            i % 7 == 0 ? std::nullopt : std::optional<double>(round_decimal(i * 0.0173, 3));
        // The cycles of 7, 3 and 200 rows have no common factor, so every pairing of missing flow,
        // clogging value and liquid occurs, repeating after 4200 rows.
        data.append(stamp, round_decimal(i * 0.01, 2), flow, Clogging(i % 3),
                    liquids.at(i / 100 % 2));
    }

    QByteArray expected = header;
    for (const AcquisitionRow& row : data.rows) {
        // A row stores the liquid as an index into the list kept by the recording, and a flag for
        // a missing flow, since nan is itself a value to be written.
        expected += ::csv_record({::format_stamp(row.stamp_seconds), number_text(row.time),
                                  row.has_flow_rate ? number_text(row.flow_rate) : QString(),
                                  clogging_text(row.clogging), data.liquids.at(row.liquid)});
    }
    const QByteArray written = csv_bytes(data);
    // Guards the test's own reach: 60000 rows pass 2 MiB only if they average about 35 bytes, and
    // shorter output might fit in too few chunks.
    QVERIFY2(written.size() > 2 * 1024 * 1024, QByteArray::number(written.size()));
    if (written != expected) {
        const QList<QByteArray> got = written.split('\n');
        const QList<QByteArray> want = expected.split('\n');
        // Reports the first line that differs in place of megabytes of text; the count check after
        // it catches output that merely stops early or runs on.
        for (int i = 0; i < std::min(got.size(), want.size()); ++i)
            QCOMPARE(got.at(i), want.at(i));
        QCOMPARE(got.size(), want.size());
    }
}

void TestCsv::refusing_device() {
    QBuffer closed;
    QVERIFY(!write_csv(closed, one_row(1.0, Clogging::No, "Water")));
}

void TestCsv::save_replaces_longer_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("run.csv");
    // Longer than the new text, so bytes left over from an overwrite in place would show as a tail
    // of x.
    QVERIFY(write_file(path, QByteArray(5000, 'x')));

    QCOMPARE(save_csv(path, one_row(12.346, Clogging::No, "Water")).outcome,
             SaveResult::Outcome::saved);
    QCOMPARE(read_file(path), header + "23/07/12_10:19:09.57,0.0,12.346,No,Water\r\n");
    // A temporary file left beside the target would appear as a second entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"run.csv"});
}

enum class SaveFault {
    missing_folder,
    parent_is_file,
    read_only_file,
    read_only_folder,
    target_is_folder,
    file_size_limit
};
Q_DECLARE_METATYPE(SaveFault)

void TestCsv::save_failure_data() {
    QTest::addColumn<SaveFault>("fault");
    QTest::newRow("missing folder") << SaveFault::missing_folder;
    QTest::newRow("parent is a regular file") << SaveFault::parent_is_file;
    QTest::newRow("read-only file") << SaveFault::read_only_file;
    QTest::newRow("read-only folder") << SaveFault::read_only_folder;
    QTest::newRow("target is a folder") << SaveFault::target_is_folder;
    QTest::newRow("file size limit reached part-way") << SaveFault::file_size_limit;
}

// Every failure gives a reason and leaves whatever was there before exactly as it was.
void TestCsv::save_failure() {
    QFETCH(SaveFault, fault);
    const bool needs_permissions =
        fault == SaveFault::read_only_file || fault == SaveFault::read_only_folder;
    if (needs_permissions && ::geteuid() == 0)
        QSKIP("permission bits do not stop root");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old_bytes = "previous contents\r\n";
    const QString existing = dir.filePath("run.csv");
    QVERIFY(write_file(existing, old_bytes));

    QString target = existing;
    AcquisitionData data = one_row(1.0, Clogging::No, "Water");
    switch (fault) {
    case SaveFault::missing_folder:
        target = dir.filePath("missing/run.csv");
        break;
    case SaveFault::parent_is_file:
        target = existing + "/run.csv";
        break;
    case SaveFault::read_only_file:
        // Replacing a file by rename needs write access to the folder alone, which is granted
        // here, so the refusal has to come from the file's own permission bits.
        QVERIFY(QFile::setPermissions(existing, QFile::ReadOwner));
        break;
    case SaveFault::read_only_folder:
        // Reading and listing must still work for the comparisons below; only creating or
        // replacing entries is barred.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        break;
    case SaveFault::target_is_folder:
        target = dir.filePath("folder.csv");
        QVERIFY(QDir(dir.path()).mkdir("folder.csv"));
        break;
    case SaveFault::file_size_limit:
        // 20000 rows of more than 30 bytes come to over 600 kB, far beyond the 64 KiB limit set
        // below, so the write breaks off part-way.
        for (int i = 0; i < 20000; ++i)
            data.append(example_second + i, i, 1.0, Clogging::No, "Water");
        break;
    }
    const QStringList entries_before =
        QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    SaveResult result;
    if (fault == SaveFault::file_size_limit) {
        // Writes past the limit fail with EFBIG instead of raising SIGXFSZ, even for root.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        // Lowers the soft limit alone; the hard one stays, so a process without privileges may
        // raise the limit again.
        limited.rlim_cur = 64 * 1024;
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // No check stands between here and the restoring call: a failed one would return and leave
        // the whole process, its log included, under the limit.
        result = save_csv(target, data);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Comes after the limit is lifted, so no write can meet the default action, which ends the
        // process.
        std::signal(SIGXFSZ, old_handler);
    } else {
        result = save_csv(target, data);
    }
    // Without write permission the folder's contents could not be deleted when dir goes out of
    // scope.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY2(!result.saved(), "save_csv reported success");
    QCOMPARE(read_file(existing), old_bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), entries_before);
}

PELORIN_TEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
