#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "window/fit_to_screen.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <qcustomplot.h>

// At twice the scale, on the 1366 × 768 screens of the lab's laptops.
class TestFitToScreen : public QObject {
    Q_OBJECT

private slots:
    void window_fits_a_small_screen_at_twice_the_scale();
    void chart_stays_readable_at_twice_the_scale();
    void layout_does_not_jump();
    void chart_keeps_its_room_with_every_text_at_once_data();
    void chart_keeps_its_room_with_every_text_at_once();
    void long_flow_text_is_shown_whole_data();
    void long_flow_text_is_shown_whole();
    void dialog_fits_its_screen_data();
    void dialog_fits_its_screen();
};

namespace {

constexpr QSize small_screen(1366, 768);
// What a window manager's title bar and borders take, in the screen's own pixels.
constexpr QSize frame_room(2 * 10, 40 + 10);

QString size_text(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

bool inside(const QRect& rect, const QRect& room) {
    return room.contains(rect.topLeft()) && room.contains(rect.bottomRight());
}

} // namespace

void TestFitToScreen::window_fits_a_small_screen_at_twice_the_scale() {
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    QCOMPARE(w.devicePixelRatioF(), 2.0);
    const QSize most = small_screen - frame_room;
    auto check = [&](const char* state) {
        w.layout()->activate();
        // The layout's own least size, whatever a small screen lowered the window's to.
        const QSize least = w.minimumSizeHint() * 2;
        QVERIFY2(least.width() <= most.width() && least.height() <= most.height(),
                 qPrintable(QStringLiteral("%1: %2 on the screen, more than %3")
                                .arg(QLatin1String(state), size_text(least), size_text(most))));
    };
    check("idle");
    QVERIFY(rig.connect());
    check("connected");
    // The tallest left column: a running recording with both of its lines and the quiet
    // sensor's line above them.
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(w.label_recording->isVisible());
    rig.sensor.set_silent(true);
    QTRY_VERIFY_WITH_TIMEOUT(w.label_status->text().count(QLatin1Char('\n')) == 1, 4000);
    check("quiet while recording");
    rig.sensor.set_silent(false);
    ModalWatcher discard(answer_with_file(QString()));
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(!w.is_recording());
}

namespace {

// Where each tick label of `axis` stands, as the axis centres it on its tick.
QVector<QRectF> label_rects(QCPAxis* axis) {
    const QFontMetricsF metrics(axis->tickLabelFont());
    QVector<QRectF> rects;
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
        const double at = axis->coordToPixel(ticks[i]);
        const QSizeF size(metrics.horizontalAdvance(labels[i]), metrics.height());
        const QPointF centre =
            axis->orientation() == Qt::Horizontal ? QPointF(at, 0) : QPointF(0, at);
        rects << QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
    }
    return rects;
}

} // namespace

void TestFitToScreen::chart_stays_readable_at_twice_the_scale() {
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(rig.connect());
    const auto take = [&](int samples) {
        for (int i = 0; i < samples; ++i) {
            const std::size_t before = w.chart().samples().size();
            rig.clock.advance(1.0);
            if (!QTest::qWaitFor([&] { return w.chart().samples().size() > before; }, 5000))
                return false;
        }
        return true;
    };
    // The window as a small screen holds it, then as narrow and as wide as it goes.
    const QSize most = (small_screen - frame_room) / 2;
    for (const QSize size : {most, w.minimumSizeHint(), QSize(most.width() * 2, most.height())}) {
        w.resize(size);
        QTRY_COMPARE(w.size(), size.expandedTo(w.minimumSizeHint()));
        QVERIFY(take(3));
        const QString where = QStringLiteral("window %1, chart %2")
                                  .arg(size_text(w.size()), size_text(w.canvas->size()));
        if (size == most)
            QVERIFY2(w.canvas->width() * 3 >= w.width(), qPrintable(where));
        for (QCPAxis* axis : {w.canvas->xAxis, w.canvas->yAxis}) {
            const QVector<QRectF> rects = label_rects(axis);
            QVERIFY2(rects.size() >= 2, qPrintable(where));
            for (int i = 1; i < rects.size(); ++i)
                QVERIFY2(!rects[i].intersects(rects[i - 1]),
                         qPrintable(where + QStringLiteral(": labels %1 and %2")
                                                .arg(axis->tickVectorLabels()[i - 1],
                                                     axis->tickVectorLabels()[i])));
        }
    }
}

// What comes and goes (the connection, a refusal, another liquid, a recording's line, the
// readout's digits) moves neither the readout nor a button, nor widens the left column.
void TestFitToScreen::layout_does_not_jump() {
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    w.resize((small_screen - frame_room) / 2);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> watched{w.output_FlowRate, w.output_clogging, w.button_fluid, w.acqui_btn,
                                  w.reset_graph_btn};
    const auto places = [&] {
        QStringList texts;
        for (QWidget* widget : watched) {
            const QRect at(widget->mapTo(&w, QPoint()), widget->size());
            texts << QStringLiteral("%1 %2,%3 %4")
                         .arg(widget->objectName())
                         .arg(at.x())
                         .arg(at.y())
                         .arg(size_text(at.size()));
        }
        return texts.join(QLatin1String("; "));
    };
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const QString idle = places();
    QVERIFY(rig.connect());
    QTRY_VERIFY(!w.output_FlowRate->text().isEmpty());
    QCOMPARE(places(), idle);
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = -1234.567f; });
    rig.clock.advance(1.0);
    QTRY_COMPARE(w.output_FlowRate->text(), QStringLiteral("-1234.567"));
    QCOMPARE(places(), idle);
    w.selected_display_freq->setText(QStringLiteral("0.05"));
    w.reset_graph_btn->click();
    QTRY_VERIFY(w.label_status->isVisible());
    QCOMPARE(places(), idle);
    w.fluids_combobox->setCurrentText(QStringLiteral("DMEM with 10%FBS"));
    w.button_fluid->click();
    QTRY_VERIFY(w.fluid_in_use() == QLatin1String("DMEM with 10%FBS"));
    QCOMPARE(places(), idle);
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(w.label_recording->isVisible());
    QCOMPARE(places(), idle);
    ModalWatcher discard(answer_with_file(QString()));
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(!w.is_recording());
}

void TestFitToScreen::chart_keeps_its_room_with_every_text_at_once_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("least_percent");
    // The window as a screen's room holds it, at twice the scale: the small screen, and the
    // large one, which is the small one at its own scale as the layout sees it.
    QTest::newRow("1366x768 at scale 2") << small_screen << 40;
    QTest::newRow("2732x1536 at scale 2") << small_screen * 2 << 50;
}

// With a sensor notice, a refusal, a liquid the sensor disagrees with and a long summary at
// once, the plot keeps its share of the window and no control has moved.
void TestFitToScreen::chart_keeps_its_room_with_every_text_at_once() {
    QFETCH(QSize, screen);
    QFETCH(int, least_percent);
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 3; });
    w.resize((screen - frame_room) / 2);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> watched{
        w.button_connect,        w.fluids_combobox, w.button_fluid, w.output_FlowRate,
        w.output_clogging,       w.selected_freq,   w.acqui_btn,    w.selected_display_time,
        w.selected_display_freq, w.reset_graph_btn, w.canvas};
    const auto places = [&] {
        QStringList texts;
        for (QWidget* widget : watched)
            texts << QStringLiteral("%1 %2,%3 %4")
                         .arg(widget->objectName())
                         .arg(widget->mapTo(&w, QPoint()).x())
                         .arg(widget->mapTo(&w, QPoint()).y())
                         .arg(size_text(widget->size()));
        return texts.join(QLatin1String("; "));
    };
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const QString idle = places();
    QVERIFY(rig.connect());
    QTRY_VERIFY(!w.label_liquid_in_use->text().isEmpty());
    // A recording whose summary tells an episode, then a sensor that reports no measurement.
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    w.acqui_btn->click();
    QTRY_VERIFY(w.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 0; });
    QTRY_VERIFY(w.monitor().not_measuring_state().has_value());
    QVERIFY(rig.clock.step_to(2.0));
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.clogging_code = 2; });
    QVERIFY(rig.clock.step_to(3.0));
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(!w.is_recording());
    w.selected_display_freq->setText(QStringLiteral("0.05"));
    w.reset_graph_btn->click();
    QTRY_VERIFY(w.label_status->text().count(QLatin1Char('\n')) >= 1);
    QCoreApplication::processEvents();
    w.canvas->replot();
    const QRect plot = w.canvas->rect();
    const QString where = QStringLiteral("window %1, plot %2, chart at %3,%4 %5")
                              .arg(size_text(w.size()), size_text(plot.size()))
                              .arg(w.canvas->mapTo(&w, QPoint()).x())
                              .arg(w.canvas->mapTo(&w, QPoint()).y())
                              .arg(size_text(w.canvas->size()));
    QVERIFY2(plot.width() * 100 >= w.width() * least_percent &&
                 plot.height() * 100 >= w.height() * least_percent,
             qPrintable(where));
    QCOMPARE(places(), idle);
    // Every text line stands whole inside its window: none is clipped by the layout.
    for (QLabel* line :
         {w.label_status, w.label_recording, w.label_liquid_in_use, w.label_activity}) {
        if (!line->isVisible())
            continue;
        const QRect needed = line->fontMetrics().boundingRect(
            QRect(0, 0, line->contentsRect().width(), 10000), Qt::TextWordWrap, line->text());
        QVERIFY2(needed.height() <= line->contentsRect().height(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3: %4")
                                .arg(line->objectName())
                                .arg(needed.height())
                                .arg(line->contentsRect().height())
                                .arg(line->text())));
    }
}

void TestFitToScreen::long_flow_text_is_shown_whole_data() {
    QTest::addColumn<float>("flow");
    QTest::addColumn<QString>("shown");
    QTest::newRow("six whole digits") << 123456.789f << QStringLiteral("123456.789");
    QTest::newRow("exponent form") << 1e20f << QStringLiteral("1.0000000200408773e+20");
}

// A flow beyond the usual range widens the readout until its text fits, and the readout has
// its usual width again once the flow is back in range.
void TestFitToScreen::long_flow_text_is_shown_whole() {
    QFETCH(float, flow);
    QFETCH(QString, shown);
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(rig.connect());
    QTRY_COMPARE(w.output_FlowRate->text(), QStringLiteral("10.0"));
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const int usual = w.output_FlowRate->width();
    rig.sensor.update([flow](SimulatedSensor::Registers& r) { r.flow = flow; });
    rig.clock.advance(1.0);
    QTRY_COMPARE(w.output_FlowRate->text(), shown);
    const auto needed = [&] {
        return w.output_FlowRate->fontMetrics().horizontalAdvance(shown) +
               w.output_FlowRate->contentsMargins().left() +
               w.output_FlowRate->contentsMargins().right();
    };
    QTRY_VERIFY2(
        w.output_FlowRate->width() >= needed(),
        qPrintable(
            QStringLiteral("%1 px for %2 px").arg(w.output_FlowRate->width()).arg(needed())));
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = -1234.567f; });
    rig.clock.advance(1.0);
    QTRY_COMPARE(w.output_FlowRate->text(), QStringLiteral("-1234.567"));
    QTRY_COMPARE(w.output_FlowRate->width(), usual);
}

void TestFitToScreen::dialog_fits_its_screen_data() {
    QTest::addColumn<bool>("file_dialog");
    // Qt's own file dialog, larger than the screen at this scale.
    QTest::newRow("file dialog") << true;
    // A message box sizes itself as it shows, to the height of its text.
    QTest::newRow("message box") << false;
}

void TestFitToScreen::dialog_fits_its_screen() {
    QFETCH(bool, file_dialog);
    Rig rig;
    std::unique_ptr<QDialog> dialog;
    if (file_dialog) {
        auto* files = new QFileDialog(&rig.window, QStringLiteral("Save CSV File"), QString(),
                                      QStringLiteral("CSV Files (*.csv)"));
        files->setAcceptMode(QFileDialog::AcceptSave);
        dialog.reset(files);
    } else {
        auto* box =
            new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                            QStringLiteral("Communication error"), QMessageBox::Ok, &rig.window);
        box->setInformativeText(QStringLiteral("A line that the box wraps.\n").repeated(40));
        dialog.reset(box);
    }
    fit_to_screen(dialog.get());

    // The box grows again when its default button takes the focus, which comes with the
    // activation some time after the show: look once the dialog is active and has its focus.
    bool fits = false;
    QString where;
    ModalWatcher watcher([&](QWidget* modal) {
        auto measure = [&] {
            const QRect room = modal->screen()->availableGeometry();
            const QRect frame = modal->frameGeometry();
            const auto buttons = modal->findChild<QDialogButtonBox*>();
            QAbstractButton* last =
                buttons->button(file_dialog ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
            const QRect button(last->mapToGlobal(QPoint()), last->size());
            where = QStringLiteral("dialog at %1,%2 size %3, button at %4,%5, on %6")
                        .arg(frame.x())
                        .arg(frame.y())
                        .arg(size_text(frame.size()))
                        .arg(button.x())
                        .arg(button.y())
                        .arg(size_text(room.size()));
            return inside(frame, room) && inside(button, room);
        };
        QTRY_VERIFY(modal->isActiveWindow());
        QTRY_VERIFY(modal->isAncestorOf(QApplication::focusWidget()));
        // What the focus set off (the box's new layout) is handled before the first look.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT((fits = measure()), 2000);
        static_cast<QDialog*>(modal)->reject();
    });
    QTimer::singleShot(10000, dialog.get(), [&] { dialog->reject(); });
    dialog->exec();
    QCOMPARE(watcher.count(), 1);
    QVERIFY2(fits, qPrintable(where));
}

int main(int argc, char** argv) {
    // Before the application exists, which reads it once.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestFitToScreen test;
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_fit_to_screen.moc"
