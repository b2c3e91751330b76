#include "support/Rig.h"
#include "support/chart_text.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "window/fit_to_screen.h"
#include "window/text_places.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>
#include <memory>
#include <qcustomplot.h>

// At twice the scale, on the 1366 × 768 screens of the lab's laptops.
class TestFitToScreen : public QObject {
    Q_OBJECT

private slots:
    void window_fits_a_small_screen_at_twice_the_scale();
    void chart_stays_readable_at_twice_the_scale();
    void layout_does_not_jump_data();
    void layout_does_not_jump();
    void chart_keeps_its_room_with_every_text_at_once_data();
    void chart_keeps_its_room_with_every_text_at_once();
    void log_shows_whole_lines_at_every_height_data();
    void log_shows_whole_lines_at_every_height();
    void status_shows_its_newest_sentence_first_data();
    void status_shows_its_newest_sentence_first();
    void a_cut_text_ends_where_its_last_line_ends_a_sentence_data();
    void a_cut_text_ends_where_its_last_line_ends_a_sentence();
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

// The two screens the window must serve, as the window's room on them: the small one at twice
// the scale, and the large one at twice the scale, which is the small one at its own scale as
// the layout sees it.
void add_screens() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("least_percent");
    QTest::newRow("1366x768 at scale 2") << small_screen << 40;
    QTest::newRow("2732x1536 at scale 2") << small_screen * 2 << 50;
}

QRect text_room(const QLabel* label) {
    const int margin = label->margin();
    return label->contentsRect().adjusted(margin, margin, -margin, -margin);
}

// Each shown label whose text needs more room than it has (its height for its width where it
// wraps), each label cut without its whole text in its tooltip, each control that stands partly
// outside the window, and each button narrower than its caption.
QStringList clipped_texts(const QWidget& window) {
    QStringList clipped;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const QString shown = shown_text(label);
        if (!label->isVisible() || shown.isEmpty())
            continue;
        const QRect room = text_room(label);
        const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->wordWrap() ? room.width() : 100000, 100000), flags, shown);
        if (needed.height() > room.height() || needed.width() > room.width())
            clipped << QStringLiteral("%1 needs %2, has %3: %4")
                           .arg(label->objectName(), size_text(needed.size()),
                                size_text(room.size()), shown);
        if (shown != label->text() &&
            (!shown.endsWith(QChar(0x2026)) || label->toolTip() != label->text()))
            clipped << QStringLiteral("%1 shows %2 of %3 with the tooltip %4")
                           .arg(label->objectName(), shown, label->text(), label->toolTip());
    }
    // Nor does the window's own edge cut a control off; what a scroll area holds is its own.
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        const QRect at(widget->mapTo(&window, QPoint()), widget->size());
        const QWidget* parent = widget->parentWidget();
        if (widget->isVisible() && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith(QLatin1String("qt_")) &&
            parent->objectName() != QLatin1String("qt_scrollarea_viewport") &&
            !inside(at, window.rect()))
            clipped << QStringLiteral("%1 at %2,%3 %4 is not inside the window's %5")
                           .arg(widget->objectName())
                           .arg(at.x())
                           .arg(at.y())
                           .arg(size_text(at.size()), size_text(window.size()));
    }
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        if (button->isVisible() && button->width() < button->sizeHint().width())
            clipped << QStringLiteral("%1 is %2 px wide for %3 px")
                           .arg(button->objectName())
                           .arg(button->width())
                           .arg(button->sizeHint().width());
    return clipped;
}

// The rows of [top, top + height) that [0, room) shows, unless it shows them all or none, or
// all but or no more than the `shared` rows that the line has in common with its neighbours.
int partly_shown(int top, int height, int room, int shared) {
    const int shown = std::min(top + height, room) - std::max(top, 0);
    return shown > shared && shown < height - shared ? shown : 0;
}

// The lines of the log that it shows in part, each where its cursor stands.
QStringList partial_log_lines(const QTextEdit* log) {
    QStringList partial;
    const int room = log->viewport()->height();
    // The lines of one entry stand a line spacing apart, closer than the rows each cursor
    // takes; the row they share may show, or be all that is missing.
    const QFontMetrics metrics = log->fontMetrics();
    const int shared = std::max(0, metrics.height() - metrics.lineSpacing());
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + layout->lineAt(i).textStart());
            const QRect at = log->cursorRect(cursor);
            if (const int rows = partly_shown(at.top(), at.height(), room, shared))
                partial << QStringLiteral("log line %1.%2 shows %3 of %4 rows")
                               .arg(block.blockNumber())
                               .arg(i)
                               .arg(rows)
                               .arg(at.height());
        }
    }
    return partial;
}

// How many whole lines of its font the log has room for.
int log_room_lines(const QTextEdit* log) {
    return log->viewport()->height() / QFontMetrics(log->font()).height();
}

// Where each control stands and how large it is, as one text to compare.
QString places_of(const QWidget& window, const QList<QWidget*>& watched) {
    QStringList texts;
    for (QWidget* widget : watched) {
        const QRect at(widget->mapTo(&window, QPoint()), widget->size());
        texts << QStringLiteral("%1 %2,%3 %4")
                     .arg(widget->objectName())
                     .arg(at.x())
                     .arg(at.y())
                     .arg(size_text(at.size()));
    }
    return texts.join(QLatin1String("; "));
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

void TestFitToScreen::layout_does_not_jump_data() {
    add_screens();
}

// What comes and goes (the connection, a sensor set to another liquid, a sensor notice, a
// refusal, a recording's line, the readout's digits) moves neither the readout, nor a button, a
// field or the chart, nor widens the left column; every text stays whole meanwhile.
void TestFitToScreen::layout_does_not_jump() {
    QFETCH(QSize, screen);
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 1; });
    w.resize((screen - frame_room) / 2);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> watched{w.button_connect,
                                  w.fluids_combobox,
                                  w.button_fluid,
                                  w.output_FlowRate,
                                  w.output_clogging,
                                  w.selected_freq,
                                  w.acqui_btn,
                                  w.canvas,
                                  w.reset_graph_btn,
                                  w.selected_display_time,
                                  w.selected_display_freq,
                                  w.log_Run};
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const QString idle = places_of(w, watched);
    const auto unmoved = [&](const char* step) {
        QCoreApplication::processEvents();
        const QString now = places_of(w, watched);
        const QStringList clipped = clipped_texts(w);
        QVERIFY2(now == idle,
                 qPrintable(QStringLiteral("%1: %2, not %3").arg(QLatin1String(step), now, idle)));
        QVERIFY2(clipped.isEmpty(),
                 qPrintable(QLatin1String(step) + QStringLiteral(": ") + clipped.join("; ")));
    };
    unmoved("idle");
    QVERIFY(rig.connect());
    QTRY_VERIFY(!w.output_FlowRate->text().isEmpty());
    QTRY_VERIFY(w.label_liquid_in_use->text().startsWith(QLatin1String("The sensor is set to")));
    unmoved("connected to a sensor set to another liquid");
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = -1234.567f; });
    rig.clock.advance(1.0);
    QTRY_COMPARE(w.output_FlowRate->text(), QStringLiteral("-1234.567"));
    unmoved("a long flow");
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 0; });
    QTRY_VERIFY(w.monitor().not_measuring_state().has_value());
    unmoved("a sensor notice");
    w.selected_display_freq->setText(QStringLiteral("0.05"));
    w.reset_graph_btn->click();
    QTRY_VERIFY(w.label_status->text().contains(QLatin1String("not restarted")));
    unmoved("a refusal beside the notice");
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
    QTRY_VERIFY(!w.monitor().not_measuring_state().has_value());
    w.selected_display_freq->setText(QStringLiteral("1"));
    QTRY_VERIFY(!w.label_status->isVisible());
    unmoved("the notice and the refusal gone");
    w.fluids_combobox->setCurrentText(QStringLiteral("DMEM with 10%FBS"));
    w.button_fluid->click();
    QTRY_VERIFY(w.fluid_in_use() == QLatin1String("DMEM with 10%FBS"));
    QTRY_COMPARE(w.label_liquid_in_use->text(), QStringLiteral("In use: DMEM with 10%FBS"));
    unmoved("the liquids agree");
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(w.label_recording->isVisible());
    unmoved("recording");
    ModalWatcher discard(answer_with_file(QString()));
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(!w.is_recording());
    QTRY_VERIFY(w.label_recording->text().contains(QLatin1String("discarded")));
    unmoved("the recording discarded");
    QVERIFY(rig.disconnect());
    unmoved("disconnected");
}

void TestFitToScreen::chart_keeps_its_room_with_every_text_at_once_data() {
    add_screens();
}

// With a sensor notice, a refusal, a liquid the sensor disagrees with and a long summary at
// once, the plot keeps its share of the window, no control has moved and every text is whole:
// no label clipped, the log showing whole lines.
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
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const QString idle = places_of(w, watched);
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
    QCOMPARE(places_of(w, watched), idle);
    const QStringList clipped = clipped_texts(w);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
    const QStringList partial = partial_log_lines(w.log_Run);
    QVERIFY2(partial.isEmpty(), qPrintable(partial.join("; ")));
    QVERIFY2(log_room_lines(w.log_Run) >= 2,
             qPrintable(QStringLiteral("log %1").arg(size_text(w.log_Run->viewport()->size()))));
}

void TestFitToScreen::log_shows_whole_lines_at_every_height_data() {
    add_screens();
}

namespace {

// Drags the handle between the chart and the log by `dy` pixels, as the operator does. Qt Test's
// mouseMove only moves the cursor of a widget, so the moves are sent as the system sends them.
void drag_splitter(QSplitter* splitter, int dy) {
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    const auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, handle->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseMove, grip + QPoint(0, dy / 2), Qt::LeftButton);
    send(QEvent::MouseMove, grip + QPoint(0, dy), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grip + QPoint(0, dy), Qt::NoButton);
}

} // namespace

// The log shows whole lines wherever it is scrolled to, at its first height and at every height
// the operator drags it to; it grows by the splitter above it, the chart giving the room down to
// what its axes and statistics need, and nothing beside them moves.
void TestFitToScreen::log_shows_whole_lines_at_every_height() {
    QFETCH(QSize, screen);
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    w.resize((screen - frame_room) / 2);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(rig.connect());
    // Each refused restart adds a long line to the log, which wraps it.
    w.selected_display_freq->setText(QStringLiteral("0.05"));
    for (int i = 0; i < 30; ++i)
        w.reset_graph_btn->click();
    QTRY_VERIFY(w.log_Run->verticalScrollBar()->maximum() > 0);
    const QList<QWidget*> beside{w.button_connect, w.acqui_btn, w.output_FlowRate,
                                 w.reset_graph_btn, w.selected_display_time};
    const QString places = places_of(w, beside);
    const int first_height = w.log_Run->height();
    const int line = QFontMetrics(w.log_Run->font()).height();
    int last_height = 0;
    // Up by a line and a half, by a third of the chart, then back down below where it began.
    for (const int dy : {-(line * 3 / 2), -w.canvas->height() / 3, w.canvas->height()}) {
        const int chart_before = w.canvas->height();
        const int log_before = w.log_Run->height();
        drag_splitter(w.splitter_log, dy);
        QCoreApplication::processEvents();
        const QString where = QStringLiteral("dragged %1: log %2 (was %3), chart %4 (was %5)")
                                  .arg(dy)
                                  .arg(w.log_Run->height())
                                  .arg(log_before)
                                  .arg(w.canvas->height())
                                  .arg(chart_before);
        // A line and a half up gives the log a line anywhere; a third of the chart more only
        // where the chart has room beyond its axes and statistics, which a small screen at twice
        // the scale leaves it none of.
        if (dy == -(line * 3 / 2) || (dy < 0 && screen != small_screen))
            QVERIFY2(w.log_Run->height() > log_before && w.canvas->height() < chart_before,
                     qPrintable(where));
        else if (dy < 0)
            QVERIFY2(w.log_Run->height() >= log_before, qPrintable(where));
        else
            QVERIFY2(w.log_Run->height() == first_height, qPrintable(where));
        // However small the log leaves the chart, its statistics below the plot show whole.
        w.canvas->replot();
        const QRect statistics = statistics_strip(w.canvas).outerRect();
        const int statistics_need =
            w.canvas->plotLayout()->element(1, 0)->minimumOuterSizeHint().height();
        QVERIFY2(statistics.height() >= statistics_need && statistics.bottom() < w.canvas->height(),
                 qPrintable(where + QStringLiteral(": statistics %1 high for %2, down to %3")
                                        .arg(statistics.height())
                                        .arg(statistics_need)
                                        .arg(statistics.bottom())));
        QCOMPARE(places_of(w, beside), places);
        // A log that followed its newest entry still shows it from its first line, where its
        // time stands, at its new height.
        QTextCursor newest(w.log_Run->document()->lastBlock());
        const QRect at = w.log_Run->cursorRect(newest);
        QVERIFY2(w.log_Run->height() == log_before ||
                     (at.top() >= 0 && at.bottom() < w.log_Run->viewport()->height()),
                 qPrintable(where +
                            QStringLiteral(": the newest entry's first line at %1").arg(at.top())));
        QScrollBar* log_bar = w.log_Run->verticalScrollBar();
        for (const int log_at : {0, log_bar->maximum() / 2, line / 2 + 1, log_bar->maximum()}) {
            log_bar->setValue(log_at);
            QCoreApplication::processEvents();
            const QStringList partial = partial_log_lines(w.log_Run);
            QVERIFY2(
                partial.isEmpty(),
                qPrintable(where +
                           QStringLiteral(", log at %1: %2").arg(log_at).arg(partial.join("; "))));
        }
        const QStringList clipped = clipped_texts(w);
        QVERIFY2(clipped.isEmpty(), qPrintable(where + QStringLiteral(": ") + clipped.join("; ")));
        last_height = w.log_Run->height();
    }
    QCOMPARE(last_height, first_height);
    QVERIFY2(log_room_lines(w.log_Run) >= 3,
             qPrintable(QStringLiteral("log %1").arg(size_text(w.log_Run->viewport()->size()))));
}

void TestFitToScreen::status_shows_its_newest_sentence_first_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1366x768 at scale 2") << (small_screen - frame_room) / 2;
    // The window's first size on that screen at its own scale.
    QTest::newRow("1366x768 at scale 1") << QSize(1016, 550);
}

// Sensor notices and refusals shown together: whichever came last stands first and shows from
// its first word, whole where its place can hold it; what the place cuts ends in "…", and the
// log holds every sentence whole. The status never scrolls, and no control moves meanwhile.
void TestFitToScreen::status_shows_its_newest_sentence_first() {
    QFETCH(QSize, size);
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.findChildren<QScrollArea*>().size() == 0 ||
            !w.findChildren<QScrollArea*>().first()->isAncestorOf(w.label_status));
    QVERIFY(rig.connect());
    QTRY_VERIFY(w.layout()->geometry().isValid());
    const QList<QWidget*> watched{w.canvas, w.label_status, w.log_Run, w.acqui_btn};
    const QString places = places_of(w, watched);
    const auto logged = [&](const QString& sentence) {
        const QStringList lines = w.log_Run->toPlainText().split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (line.mid(QStringLiteral("hh:mm:ss ").size()) == sentence)
                return true;
        return false;
    };
    // The sentence starting with `start` stands first in the status and shows from its first
    // word: whole where the place holds it, else cut at the place's end. Every sentence the
    // place does not show whole is whole in the log; no text is clipped.
    const auto first = [&](const QString& start) -> QString {
        const QStringList sentences = w.label_status->text().split(QLatin1Char('\n'));
        const QString shown = shown_text(w.label_status);
        if (!sentences.first().startsWith(start))
            return QStringLiteral("first of the status: ") + sentences.first();
        const QString newest = sentences.first();
        const bool whole = shown.startsWith(newest);
        const bool cut = shown.endsWith(QChar(0x2026)) &&
                         newest.startsWith(shown.left(shown.size() - 1).trimmed());
        if (!whole && !cut)
            return QStringLiteral("shows: ") + shown;
        QString to_here;
        for (const QString& sentence : sentences) {
            to_here += (to_here.isEmpty() ? QString() : QStringLiteral("\n")) + sentence;
            if (!shown.startsWith(to_here) && !logged(sentence))
                return QStringLiteral("cut and not in the log: ") + sentence;
        }
        const QStringList clipped = clipped_texts(w);
        if (!clipped.isEmpty())
            return clipped.join("; ");
        if (places_of(w, watched) != places)
            return QStringLiteral("moved: ") + places_of(w, watched);
        return QString();
    };
    const QString refused = QStringLiteral("The chart was not restarted.");
    const QString notice = QStringLiteral("The sensor reports CARTRIDGE DISCONNECTION DETECT");
    const QString quiet = QStringLiteral("No reply from the sensor since");

    // A notice, then a refusal.
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 1; });
    QTRY_COMPARE(first(notice), QString());
    w.selected_display_freq->setText(QStringLiteral("0.05"));
    w.reset_graph_btn->click();
    QTRY_COMPARE(first(refused), QString());
    // The notice gone: the refusal stays first.
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
    QTRY_VERIFY(!w.label_status->text().contains(notice));
    QTRY_COMPARE(first(refused), QString());
    // A refusal, then a notice.
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 1; });
    QTRY_COMPARE(first(notice), QString());
    // A recording whose sensor falls silent, beside the notice and the refusal: the sentence
    // about the silence comes last, with the one about the recording, and stands first.
    w.acqui_btn->click();
    QTRY_VERIFY(w.is_recording());
    rig.sensor.set_silent(true);
    QTRY_VERIFY_WITH_TIMEOUT(w.label_status->text().contains(quiet), 4000);
    QTRY_COMPARE(first(quiet), QString());
    QVERIFY2(w.label_status->text().split(QLatin1Char('\n')).size() >= 3,
             qPrintable(w.label_status->text()));
    rig.sensor.set_silent(false);
    ModalWatcher discard(answer_with_file(QString()));
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QTRY_VERIFY(!w.is_recording());
}

void TestFitToScreen::a_cut_text_ends_where_its_last_line_ends_a_sentence_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString lines = QStringLiteral("one two three four five six seven eight nine ten ");
    // The last line holds the end of one sentence and the start of the next.
    QTest::newRow("a sentence begun on the last line")
        << lines + QStringLiteral("eleven. Stop Acquisition ends the recording and saves it.")
        << lines + QStringLiteral("eleven. \u2026");
    // No full stop on the last line: cut where it runs over.
    QTest::newRow("one long sentence")
        << lines + QStringLiteral("eleven twelve thirteen fourteen fifteen sixteen seventeen")
        << QString();
}

// A text too long for its kept place is cut on its last line; where that line begins another
// sentence, the cut goes back to the full stop, so no fragment reads as a sentence of its own.
void TestFitToScreen::a_cut_text_ends_where_its_last_line_ends_a_sentence() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QLabel label;
    keep_lines(&label, 2);
    // Ten words a line.
    label.setFixedWidth(label.fontMetrics().horizontalAdvance(
                            QStringLiteral("one two three four five six seven eight nine ten ")) +
                        2);
    label.show();
    show_within(&label, text);
    const QString cut = shown_text(&label);
    QVERIFY2(cut != text && cut.endsWith(QChar(0x2026)), qPrintable(cut));
    QCOMPARE(label.toolTip(), text);
    if (!shown.isEmpty())
        QCOMPARE(cut, shown);
    else
        QVERIFY2(!cut.contains(QLatin1String(". ")) &&
                     text.startsWith(cut.left(cut.size() - 1).trimmed()),
                 qPrintable(cut));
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
