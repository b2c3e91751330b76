/*
 * Checks how the flow chart answers the mouse, wheel, keys, menu, picture dialog and window
 * controls while samples keep arriving. Tests build a fresh ChartRig, connect it to the simulated
 * sensor, step the clock to take samples, and send Qt events to the plot canvas. They then compare
 * the chart's state, axis ranges, drawn points and visible texts with what that input should
 * cause. Order matters throughout: the rig has to be connected before samples are taken, a new
 * flow has to reach the window before the clock steps, and keys reach the chart only after it has
 * the focus.
 */
#include "common/numbers.h"
#include "support/Rig.h"
#include "support/chart_text.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "window/chart/FlowChart.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolTip>
#include <map>
#include <qcustomplot.h>

namespace {

// Many checks compare ranges through this text, so they are as fine as number_text prints and a
// failure shows both ends of the range.
QString range_text(const QCPRange& range) {
    return number_text(range.lower) + QLatin1String(" .. ") + number_text(range.upper);
}

// Both ends are inclusive, so equal bounds ask whether one value is in view: covers(r, 7.5, 7.5)
// holds for any range that contains 7.5.
bool covers(const QCPRange& range, double lower, double upper) {
    return range.lower <= lower && range.upper >= upper;
}

// The chart through the real window, the simulated sensor and the stepped clock.
struct ChartRig {
    // The window is made active so that clicks and keys reach the focus as an operator's do.
    ChartRig() {
        rig.window.activateWindow();
        // Kept rather than asserted here, because a failing QVERIFY would return from the
        // constructor alone and the test would run on. Tests that depend on the focus check it
        // first.
        active = QTest::qWaitForWindowActive(&rig.window);
    }

    QCustomPlot* canvas() const { return rig.window.canvas; }
    const FlowChart& chart() const { return rig.window.chart(); }
    QPoint centre() const { return canvas()->axisRect()->center(); }
    // Rounds to a whole pixel and uses the axes as they stand now, so a point has to be computed
    // again after the view moves.
    QPoint pixel_of(double key, double value) const {
        return QPointF(canvas()->xAxis->coordToPixel(key), canvas()->yAxis->coordToPixel(value))
            .toPoint();
    }

    // Steps the clock one period at a time until `count` more samples have been taken.
    bool take_samples(int count) {
        for (int i = 0; i < count; ++i) {
            // Read before the clock moves, so that the wait below can tell the new sample from
            // those already there.
            const std::size_t before = chart().samples().x_data().size();
            rig.clock.advance(chart().samples().display_freq_float());
            // Waits for exactly one more sample. A step that took none, or two at once, never
            // meets the condition and gives false after 5 s.
            if (!QTest::qWaitFor([&] { return chart().samples().x_data().size() == before + 1; },
                                 5000))
                return false;
        }
        return true;
    }

    // Has the sensor answer `flow` in `state` and waits for the sample that carries it.
    bool sample(float flow, quint8 state = 4) {
        // Both registers change in one update, so the flow seen by the wait below was set together
        // with its state.
        sensor.update([=](SimulatedSensor::Registers& r) {
            r.flow = flow;
            r.state_code = state;
        });
        // The clock may step only once the window holds the new flow, otherwise the sample would
        // carry the previous one. A flow equal to the last one meets this at once, so a caller
        // that changes the state should change the flow too.
        if (!QTest::qWaitFor([&] { return rig.window.flowrate() == double(flow); }, 5000))
            return false;
        return take_samples(1);
    }

    void wheel(Qt::KeyboardModifiers modifiers) {
        const QPoint at = centre();
        // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user.
        QWheelEvent event(at, canvas()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &event);
    }
    void drag() {
        const QPoint from = centre();
        // Offset in both directions, so that a pan has to shift the time axis and the flow axis
        // alike.
        const QPoint to = from + QPoint(60, 30);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, from);
        // Built by hand so that the move reports the left button as held, while naming no button
        // of its own as Qt does for moves.
        QMouseEvent move(QEvent::MouseMove, to, canvas()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &move);
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, to);
    }
    void hover(const QPoint& at) {
        // No button is held, which is what tells a hover from a drag.
        QMouseEvent move(QEvent::MouseMove, at, canvas()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &move);
    }

    // Opens the context menu as a right click does and clicks the entry `text`; false when the
    // menu did not open or has no enabled entry of that name.
    bool pick(const QString& text) {
        const QPoint at = centre();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas()->mapToGlobal(at));
        QApplication::sendEvent(canvas(), &event);
        // Read straight after the event, which works because the menu is shown without blocking; a
        // menu run in its own event loop would keep sendEvent from returning.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        for (QAction* action : menu->actions()) {
            if (action->text() == text && action->isEnabled()) {
                // Clicks the middle of the entry's own rectangle, so the action is triggered by
                // the menu itself. Picking a checkable entry a second time therefore unticks it.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return true;
            }
        }
        // An open popup would go on taking the mouse and keys of the steps that follow.
        menu->close();
        return false;
    }

    // The visible texts over the plot that are no hover label, such as "Paused".
    QStringList shown_texts() const {
        // Hover labels are told apart by their line break: "2.0 s" and the flow stand on two
        // lines, while a mark such as "Not following" has one.
        QStringList shown;
        for (int i = 0; i < canvas()->itemCount(); ++i) {
            const auto* text = qobject_cast<QCPItemText*>(canvas()->item(i));
            if (text && text->visible() && !text->text().contains(QLatin1Char('\n')))
                shown << text->text();
        }
        return shown;
    }
    // Joining keeps an unexpected second text from going unnoticed: "Paused" with another text
    // beside it no longer equals "Paused". With no text shown the result is empty.
    QString shown_mark() const { return shown_texts().join(QLatin1Char('|')); }
    bool paused_shown() const { return shown_mark() == QLatin1String("Paused"); }

    // Declared before the rig, which takes its address: members are built in this order and
    // destroyed in reverse, so the sensor outlives the rig.
    SimulatedSensor sensor;
    Rig rig{{{"COM1", &sensor}}};
    bool active = false;
};

// Answers the picture dialog through its name field with the filter chosen, and any message
// box with its default button.
std::function<void(QWidget*)> answer_picture(const QString& file_name, const QString& filter) {
    // Captures copies, because the watcher calls this later, when the dialog has opened.
    return [file_name, filter](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            answer_with_file(QString())(modal);
            return;
        }
        // Chosen before the name is typed, because in a saving dialog Qt may replace the extension
        // in the name field when the filter changes; "flow.v2" has to arrive as typed.
        dialog->selectNameFilter(filter);
        // This is the object name of the field in Qt's own file dialog, so a native dialog would
        // not have it. Rejecting then ends the dialog instead of leaving the test waiting on it.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            dialog->reject();
            return;
        }
        name->setText(file_name);
        // QFileDialog makes accept() protected while QDialog has it public. The call is virtual,
        // so the file dialog's own handling of the name still runs.
        static_cast<QDialog*>(dialog)->accept();
    };
}

} // namespace

// Qt Test runs the private slots one after another, and a slot ending in _data supplies the rows
// of its namesake. The class holds no fields, so nothing passes from one test to the next. As it
// is declared in a source file, the moc output is included at the end.
class TestChartInteraction : public QObject {
    Q_OBJECT
private slots:
    void operator_decides_whether_the_view_follows_data();
    void operator_decides_whether_the_view_follows();
    void menu_opens_from_the_keyboard_data();
    void menu_opens_from_the_keyboard();
    void picture_carries_its_time_and_no_mark();
    void paused_chart_takes_the_same_samples_and_resumes_at_the_newest();
    void hover_shows_the_nearest_sample_data();
    void hover_shows_the_nearest_sample();
    void save_picture_data();
    void save_picture();
    void chart_leaves_the_keyboard_to_the_fields();
    void texts_stand_whole_where_they_cover_nothing_data();
    void texts_stand_whole_where_they_cover_nothing();
    void refused_restart_changes_nothing();
    void values_beyond_the_flow_axis_are_marked();
};

// Each row is a list of step names played in order, then the state expected after the last one.
// The names have to match those the test below understands.
void TestChartInteraction::operator_decides_whether_the_view_follows_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("mark");
    const auto row = [](const char* name, QStringList steps, bool follows, bool paused) {
        // Paused goes before following: {"menu Pause", "wheel"} leaves both conditions in force,
        // yet the mark reads "Paused". A chart that follows shows no mark.
        const QString mark = paused ? "Paused" : follows ? "" : "Not following";
        QTest::newRow(name) << steps << follows << paused << mark;
    };
    row("untouched", {}, true, false);
    row("click without moving", {"click"}, true, false);
    row("wheel zooms time", {"wheel"}, false, false);
    row("ctrl+wheel zooms flow", {"ctrl+wheel"}, false, false);
    row("drag pans", {"drag"}, false, false);
    row("double-click after wheel", {"wheel", "double-click"}, true, false);
    row("Follow after drag", {"drag", "menu Follow"}, true, false);
    row("Reset Graph after ctrl+wheel", {"ctrl+wheel", "Reset Graph"}, true, false);
    // A pause ends the following as well, so both flags change.
    row("Pause", {"menu Pause"}, false, true);
    row("Resume", {"menu Pause", "menu Resume"}, true, false);
    row("space pauses", {"click", "space"}, false, true);
    row("space resumes", {"click", "space", "space"}, true, false);
    row("wheel while paused", {"menu Pause", "wheel"}, false, true);
    // Resume brings back the following even though the wheel had ended it before the pause.
    row("Resume after wheel", {"wheel", "menu Pause", "menu Resume"}, true, false);
    // A double-click does more than reset the view: it also ends the pause, as Home does in a row
    // below.
    row("double-click while paused", {"menu Pause", "double-click"}, true, false);
    row("+ zooms time in", {"focus", "key +"}, false, false);
    row("- zooms time out", {"focus", "key -"}, false, false);
    row("arrows pan", {"focus", "key Left", "key Down"}, false, false);
    row("Home after arrows", {"focus", "key Right", "key Up", "key Home"}, true, false);
    row("Home while paused", {"focus", "space", "key Home"}, true, false);
    row("+ while paused", {"menu Pause", "focus", "key +"}, false, true);
    // Keys go to the chart only once it has the focus.
    row("+ in a field", {"key +"}, true, false);
}

void TestChartInteraction::operator_decides_whether_the_view_follows() {
    QFETCH(QStringList, steps);
    QFETCH(bool, follows);
    QFETCH(bool, paused);
    QFETCH(QString, mark);
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    const FlowChart& chart = c.chart();
    // Starts with the focus in a field, so a row reaches the chart by key only if one of its steps
    // moves the focus there.
    c.rig.window.selected_display_time->setFocus();
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(4));
    // What a key should do to the view: the factors of its time and flow spans, and the shares
    // of them it moves by.
    struct KeyMove {
        Qt::Key key;
        double x_span, y_span, x_shift, y_shift;
    };
    // The zoom factors are inverses, 0.8 × 1.25 = 1, so one + undoes one -. The arrows move the
    // view by a tenth of its span, Left and Down towards smaller values.
    const std::map<QString, KeyMove> keys{
        {"key +", {Qt::Key_Plus, 0.8, 1, 0, 0}},     {"key -", {Qt::Key_Minus, 1.25, 1, 0, 0}},
        {"key Left", {Qt::Key_Left, 1, 1, -0.1, 0}}, {"key Right", {Qt::Key_Right, 1, 1, 0.1, 0}},
        {"key Up", {Qt::Key_Up, 1, 1, 0, 0.1}},      {"key Down", {Qt::Key_Down, 1, 1, 0, -0.1}}};

    for (const QString& step : steps) {
        // The view before the step, against which each step below measures its own effect.
        const QCPRange x = canvas->xAxis->range();
        const QCPRange y = canvas->yAxis->range();
        if (step == QLatin1String("click")) {
            QTest::mouseClick(canvas, Qt::LeftButton, {}, c.centre());
        } else if (step == QLatin1String("wheel") || step == QLatin1String("ctrl+wheel")) {
            // Tells which axis has to change. For the plain wheel it is false, so the time range
            // must differ from before and the flow range must be equal; with Ctrl both turn round.
            const bool flow = step == QLatin1String("ctrl+wheel");
            c.wheel(flow ? Qt::ControlModifier : Qt::NoModifier);
            // The wheel zooms time alone, Ctrl+wheel flow alone.
            QVERIFY2(
                (canvas->xAxis->range() == x) == flow,
                qPrintable(step + QLatin1String(": time ") + range_text(canvas->xAxis->range())));
            QVERIFY2(
                (canvas->yAxis->range() == y) != flow,
                qPrintable(step + QLatin1String(": flow ") + range_text(canvas->yAxis->range())));
        } else if (step == QLatin1String("drag")) {
            c.drag();
            QVERIFY(canvas->xAxis->range() != x && canvas->yAxis->range() != y);
        } else if (step == QLatin1String("double-click")) {
            QTest::mouseDClick(canvas, Qt::LeftButton, {}, c.centre());
        } else if (step == QLatin1String("space")) {
            // Space is sent to whatever has the focus, so this first proves that the earlier click
            // or focus step gave it to the chart.
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        } else if (step == QLatin1String("focus")) {
            chart.take_focus();
            QTRY_VERIFY(canvas->hasFocus());
        } else if (keys.count(step)) {
            const KeyMove& move = keys.at(step);
            // Read before the key is sent, because it decides what the key should do: move the
            // view, or leave it alone when a field has the focus.
            const bool to_chart = canvas->hasFocus();
            QTest::keyClick(QApplication::focusWidget(), move.key);
            const QCPRange nx = canvas->xAxis->range();
            const QCPRange ny = canvas->yAxis->range();
            const QString got = step + ": " + range_text(nx) + ", " + range_text(ny);
            if (!to_chart) {
                QVERIFY2(nx == x && ny == y, qPrintable(got));
                continue;
            }
            // Spans are never near zero here, so a relative comparison works directly.
            QVERIFY2(qFuzzyCompare(nx.size(), x.size() * move.x_span), qPrintable(got));
            QVERIFY2(qFuzzyCompare(ny.size(), y.size() * move.y_span), qPrintable(got));
            // qFuzzyCompare is relative and of no use near zero, hence the 1 on both sides. For a
            // zoom the expected shift is 0, so a centre that stayed in place compares 1 with 1.
            QVERIFY2(qFuzzyCompare(1 + nx.center() - x.center(), 1 + x.size() * move.x_shift),
                     qPrintable(got));
            QVERIFY2(qFuzzyCompare(1 + ny.center() - y.center(), 1 + y.size() * move.y_shift),
                     qPrintable(got));
        } else if (step == QLatin1String("key Home")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        } else if (step == QLatin1String("Reset Graph")) {
            c.rig.window.reset_graph_btn->click();
        } else if (step.startsWith(QLatin1String("menu "))) {
            // Drops the five characters of "menu ", so "menu Follow" picks the entry "Follow".
            QVERIFY2(c.pick(step.mid(5)), qPrintable(step));
        } else {
            // A misspelt step fails here; otherwise its row could pass without having done
            // anything.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    QCOMPARE(chart.following(), follows);
    QCOMPARE(chart.paused(), paused);
    // The mark is checked twice, as the chart reports it and as the text items on the canvas show
    // it.
    QCOMPARE(chart.mark_text(), mark);
    QCOMPARE(c.shown_mark(), mark);
    const QCPRange x = canvas->xAxis->range();
    const QCPRange y = canvas->yAxis->range();
    // Taken before the next samples, so that the end of the test can tell whether they changed the
    // drawing.
    const QString drawn = points_text(chart.ligneF);
    const std::size_t taken = chart.samples().x_data().size();
    QVERIFY(c.take_samples(2));
    // Samples are taken the same whatever the view does.
    QCOMPARE(chart.samples().x_data().size(), taken + 2);
    const double newest = chart.samples().x_data().back();
    if (follows) {
        // A following graph has to end at the sample just taken, and the view has to reach from
        // its first point to that one.
        QCOMPARE(chart.ligneF->data()->at(chart.ligneF->data()->size() - 1)->key, newest);
        QVERIFY2(covers(canvas->xAxis->range(), chart.ligneF->data()->constBegin()->key, newest),
                 qPrintable(range_text(canvas->xAxis->range())));
        // Covering the data is not enough, since a view wide enough from the start would pass; it
        // has to have moved.
        QVERIFY(canvas->xAxis->range() != x);
    } else {
        QCOMPARE(range_text(canvas->xAxis->range()), range_text(x));
        QCOMPARE(range_text(canvas->yAxis->range()), range_text(y));
    }
    // Only a pause has to freeze the drawn points. For a chart that merely stopped following, the
    // view alone is checked.
    if (paused)
        QCOMPARE(points_text(chart.ligneF), drawn);
}

void TestChartInteraction::menu_opens_from_the_keyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    // The enum values travel through the table as int and are cast back where the key is sent. The
    // last two rows show that the modifiers count: F10 needs Shift, and Menu must come without
    // Ctrl.
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << false;
    QTest::newRow("Ctrl+Menu") << int(Qt::Key_Menu) << int(Qt::ControlModifier) << false;
}

// From a field, the window's shortcut gives the chart the keys, and the menu works without a
// mouse.
void TestChartInteraction::menu_opens_from_the_keyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(2));
    // The focus is put in a field and waited for, so that take_focus has something to take it
    // from.
    c.rig.window.selected_display_time->setFocus();
    QTRY_VERIFY(c.rig.window.selected_display_time->hasFocus());
    c.chart().take_focus();
    QTRY_VERIFY(canvas->hasFocus());

    QTest::keyClick(canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // No wait is needed here: the key is handled within keyClick, so the popup is open by now or
    // will not be.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!opens) {
        QVERIFY(!menu);
        return;
    }
    QVERIFY(menu);
    QStringList entries;
    // Separators are actions with an empty text, which is why the expected list has empty entries
    // between its groups.
    for (const QAction* action : menu->actions())
        entries << action->text();
    QCOMPARE(entries, (QStringList{"Pause", "Follow", "", "Fixed flow range", "Include zero", "",
                                   QStringLiteral("Save picture\u2026"), "",
                                   "Alt+G gives the chart the keyboard"}));
    // The shortcut's line tells; it does nothing.
    QVERIFY(!menu->actions().constLast()->isEnabled());
    // Down goes to the first entry, Pause, and Return triggers it, which the paused state below
    // confirms.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(c.chart().paused());
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(c.shown_mark(), QStringLiteral("Paused"));
}

// The picture differs from the chart on the screen by its time stamp alone, in the corner,
// whatever mark the screen shows.
void TestChartInteraction::picture_carries_its_time_and_no_mark() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    // Wide enough that the stamp stays in its corner of the plot.
    c.rig.window.resize(1280, 720);
    QTRY_VERIFY(canvas->width() >= 480);
    const FlowChart& chart = c.chart();
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(3));
    // The chart started with the clock at 10:19:09.25; its newest sample lies 3 s later.
    QCOMPARE(chart.picture_stamp(), QStringLiteral("2023-07-12 10:19:12"));

    // Saves a picture and loads it back. On failure the image is null, which the checks on the
    // result catch: a null image never equals the first picture. The common pixel format makes
    // comparisons a matter of colour alone.
    const auto picture = [&](const QString& name) {
        const QString file_name = folder.filePath(name);
        const QString error = chart.write_picture(file_name);
        QImage image;
        if (!error.isEmpty() || !image.load(file_name, "PNG"))
            qWarning() << name << error;
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage following = picture("following.png");
    QVERIFY(!following.isNull());
    // The picture is finer than the screen, so the canvas is rendered at the same ratio to give
    // images of equal size that can be compared pixel by pixel.
    const double scale = double(following.width()) / canvas->width();
    const QImage screen = canvas->toPixmap(canvas->width(), canvas->height(), scale)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(screen.size(), following.size());
    // Grows into the smallest rectangle around every pixel that differs. It stays empty when the
    // images are the same.
    QRect differs;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) != following.pixel(x, y))
                differs |= QRect(x, y, 1, 1);
    const QRect plot = canvas->axisRect()->rect();
    // The top left of the plot, half its width and a quarter of its height, in picture pixels.
    // toAlignedRect rounds outwards, so a pixel on the border still counts as inside.
    const QRect corner = QRectF(QPointF(plot.topLeft()) * scale,
                                QSizeF(plot.width() / 2.0, plot.height() / 4.0) * scale)
                             .toAlignedRect();
    // An empty difference fails too, since it would mean that the stamp is missing.
    QVERIFY2(!differs.isEmpty() && corner.contains(differs),
             qPrintable(QStringLiteral("differs at %1,%2 %3x%4")
                            .arg(differs.x())
                            .arg(differs.y())
                            .arg(differs.width())
                            .arg(differs.height())));

    chart.take_focus();
    QTRY_VERIFY(canvas->hasFocus());
    QTest::keyClick(canvas, Qt::Key_Space);
    QCOMPARE(c.shown_mark(), QStringLiteral("Paused"));
    // The pictures must be equal throughout, so the mark may not show in the file. The check after
    // it makes sure that saving left the mark on the screen.
    QCOMPARE(picture("paused.png"), following);
    QCOMPARE(c.shown_mark(), QStringLiteral("Paused"));
    QTest::keyClick(canvas, Qt::Key_Space);
    // A tenth of the span to the left and a tenth back give the same view, but one that no longer
    // follows. Only so can the picture be compared with the first one.
    QTest::keyClick(canvas, Qt::Key_Left);
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(c.shown_mark(), QStringLiteral("Not following"));
    QCOMPARE(picture("not-following.png"), following);
    QCOMPARE(c.shown_mark(), QStringLiteral("Not following"));

    // A restart replaces the origin before the graph lets its samples go: they keep their time.
    // The view stood still over the first four samples, so the newest in view is the fifth.
    QVERIFY(c.take_samples(2));
    c.rig.window.reset_graph_btn->click();
    QCOMPARE(chart.picture_stamp(), QStringLiteral("2023-07-12 10:19:13"));
    QVERIFY(c.take_samples(1));
    // Five steps had brought the clock to 10:19:14.25 by the restart; the sixth makes it
    // 10:19:15.25.
    QCOMPARE(chart.picture_stamp(), QStringLiteral("2023-07-12 10:19:15"));
}

void TestChartInteraction::paused_chart_takes_the_same_samples_and_resumes_at_the_newest() {
    ChartRig c;
    const FlowChart& chart = c.chart();
    // A short window, so that the chart scrolls while paused.
    c.rig.window.selected_display_time->setText("3");
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(2));
    QVERIFY(c.pick("Pause"));
    const QString drawn = points_text(chart.ligneF);
    // The first point has no value, so the line begins with a gap at 0. The two samples after it
    // carry the simulated sensor's starting flow.
    QCOMPARE(drawn, QStringLiteral("0.0:nan 1.0:10.0 2.0:10.0"));

    c.sensor.update([](SimulatedSensor::Registers& r) { r.flow = 7.5f; });
    // All six samples below should carry 7.5, so the window has to hold it before the clock moves.
    QTRY_COMPARE(c.rig.window.flowrate().value_or(0), 7.5);
    QVERIFY(c.take_samples(6));
    // Every sample due was taken, as unpaused; the picture kept its points.
    QCOMPARE(keys_text(chart.samples().x_data()),
             QStringLiteral("0.0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0"));
    QCOMPARE(chart.samples().y_flow_data().back(), 7.5);
    QCOMPARE(points_text(chart.ligneF), drawn);

    QVERIFY(c.pick("Resume"));
    QVERIFY(!c.paused_shown());
    // The newest sample is at 8, and a 3 s window reaches back to 5 with both ends included: four
    // points. The old points with 10.0 are gone.
    QCOMPARE(points_text(chart.ligneF), QStringLiteral("5.0:7.5 6.0:7.5 7.0:7.5 8.0:7.5"));
    QVERIFY(covers(c.canvas()->xAxis->range(), 5.0, 8.0));
    QVERIFY(covers(c.canvas()->yAxis->range(), 7.5, 7.5));
    QVERIFY(c.take_samples(1));
    // One more sample puts the newest at 9 and the start of the window at 6. Samples lie 1 s apart
    // from 0, so the one at index 6 has the key 6.
    QCOMPARE(graph_keys_text(chart.ligneF), keys_text(chart.samples().x_data(), 6));
}

void TestChartInteraction::hover_shows_the_nearest_sample_data() {
    QTest::addColumn<double>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    const QString mu = QStringLiteral("\u03bcl/min");
    QTest::newRow("on a sample") << 2.0 << 7.5 << QStringLiteral("2.0 s\n7.5 ") + mu;
    // Nearest is meant in time alone: the cursor stands at flow 9.0, but 2.6 is nearer to 3.0 than
    // to 2.0, so the text gives the sample's own 8.0.
    QTest::newRow("nearer the later sample") << 2.6 << 9.0 << QStringLiteral("3.0 s\n8.0 ") + mu;
    QTest::newRow("nearer the earlier sample") << 1.4 << 9.0 << QStringLiteral("1.0 s\n10.0 ") + mu;
    // The point at 0 has no value, so there is nothing to tell.
    QTest::newRow("on the gap") << 0.0 << 8.0 << QString();
    // 0.4 is nearer to the gap at 0 than to the sample at 1, and the gap wins even though the
    // cursor stands at that sample's flow.
    QTest::newRow("nearer the gap") << 0.4 << 10.0 << QString();
}

void TestChartInteraction::hover_shows_the_nearest_sample() {
    QFETCH(double, key);
    QFETCH(double, value);
    QFETCH(QString, text);
    ChartRig c;
    const FlowChart& chart = c.chart();
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(1));
    for (const float flow : {7.5f, 8.0f}) {
        c.sensor.update([flow](SimulatedSensor::Registers& r) { r.flow = flow; });
        // A missing flow reads as 0, which equals neither flow awaited, so the wait goes on until
        // the reading arrives.
        QTRY_COMPARE(c.rig.window.flowrate().value_or(0), double(flow));
        QVERIFY(c.take_samples(1));
    }
    // The rows rest on exactly these points; if they change, this fails before a hover check can
    // mislead.
    QCOMPARE(points_text(chart.ligneF), QStringLiteral("0.0:nan 1.0:10.0 2.0:7.5 3.0:8.0"));

    c.hover(c.pixel_of(key, value));
    QCOMPARE(chart.hover_text(), text);
    // Nothing stays behind once the cursor leaves the chart.
    QEvent leave(QEvent::Leave);
    // Sent by hand, as no real cursor is there to leave the canvas.
    QApplication::sendEvent(c.canvas(), &leave);
    QCOMPARE(chart.hover_text(), QString());
    // Outside the axes nothing is shown either.
    c.hover(QPoint(2, 2));
    QCOMPARE(chart.hover_text(), QString());
}

void TestChartInteraction::save_picture_data() {
    const QString png = QStringLiteral("PNG image (*.png)");
    const QString pdf = QStringLiteral("PDF document (*.pdf)");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written"); // empty when nothing may be written
    QTest::newRow("PNG") << "flow.png" << png << "flow.png";
    QTest::newRow("PDF") << "flow.pdf" << pdf << "flow.pdf";
    QTest::newRow("PNG without extension") << "flow" << png << "flow.png";
    QTest::newRow("PDF without extension") << "flow" << pdf << "flow.pdf";
    // An extension other than the filter's is taken as part of the name: the right one is added
    // after it and does not replace it.
    QTest::newRow("other extension gets the filter's") << "flow.v2" << pdf << "flow.v2.pdf";
    // The folder is never created, so the write has to fail.
    QTest::newRow("missing folder") << "missing/flow.png" << png << "";
}

void TestChartInteraction::save_picture() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ChartRig c;
    QVERIFY(c.rig.connect());
    QVERIFY(c.take_samples(3));

    // Has to exist before the menu entry is picked, since it answers the dialog that the entry
    // opens.
    ModalWatcher watcher(answer_picture(folder.filePath(typed), filter));
    QVERIFY(c.pick(QStringLiteral("Save picture\u2026")));
    // Waits until the last dialog is gone as well, so that in the failing row the message box has
    // been seen and answered before the counts are compared.
    QTRY_VERIFY(watcher.count() >= 1 && !QApplication::activeModalWidget());
    QCOMPARE(watcher.seen().first(),
             QStringLiteral("QFileDialog|Save picture|PNG image (*.png);PDF document (*.pdf)"));

    // Hidden files and folders are listed too, so a temporary file left by the save would show up.
    const QStringList files =
        QDir(folder.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    if (written.isEmpty()) {
        // The failure is explained and leaves nothing behind.
        QCOMPARE(watcher.count(), 2);
        // The second modal, after the file dialog, has to be the message box. Its text is compared
        // up to the path, which differs from run to run.
        QVERIFY2(watcher.seen().at(1).startsWith(
                     QStringLiteral("QMessageBox|Save failed|The picture could not be saved to ")),
                 qPrintable(watcher.seen().at(1)));
        QCOMPARE(files, QStringList());
        return;
    }
    // The file dialog alone: a save that works shows no message.
    QCOMPARE(watcher.count(), 1);
    QCOMPARE(files, QStringList{written});
    QFile file(folder.filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QSize shown = c.canvas()->size();
    if (written.endsWith(QLatin1String(".png"))) {
        QImage image;
        QVERIFY(image.loadFromData(bytes, "PNG"));
        QVERIFY2(image.width() >= 1200, qPrintable(QString::number(image.width())));
        // The chart as shown, only finer.
        QVERIFY2(qAbs(image.height() - image.width() * shown.height() / shown.width()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    } else {
        // A PDF file begins with this signature.
        QVERIFY(bytes.startsWith("%PDF"));
        // One page the size of the chart, a point per pixel.
        const QRegularExpressionMatch box =
            QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"))
                .match(QString::fromLatin1(bytes.constData(), bytes.size()));
        QVERIFY(box.hasMatch());
        // The box may be written with decimals, so it is rounded before it is compared with whole
        // pixels.
        QCOMPARE(qRound(box.captured(1).toDouble()), shown.width());
        QCOMPARE(qRound(box.captured(2).toDouble()), shown.height());
    }
}

void TestChartInteraction::chart_leaves_the_keyboard_to_the_fields() {
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    QLineEdit* field = c.rig.window.selected_display_time;
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(c.rig.connect());
    // Set again, so that the check starts from the field whatever connecting did to the focus.
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(c.take_samples(2));
    // Neither hovering nor turning the wheel over the chart may take the focus; the check after
    // the next sample covers both.
    c.hover(c.centre());
    c.wheel(Qt::NoModifier);
    QVERIFY(c.take_samples(1));
    QVERIFY(field->hasFocus());
    // Tabbing through every control never lands on the chart.
    for (int i = 0; i < 40; ++i) {
        // Each Tab goes to the widget that has the focus at that moment, so the presses walk along
        // the window's tab order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!canvas->hasFocus());
    }
}

void TestChartInteraction::texts_stand_whole_where_they_cover_nothing_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

// On a 1366 × 768 screen at either scale: the statistics below the plot, every line whole; the
// hover box whole within the plot at every edge, long shade names too; the chart's keys told
// below the plot while it has them, and no tooltip over the readout.
void TestChartInteraction::texts_stand_whole_where_they_cover_nothing() {
    QFETCH(double, scale);
    // A row whose scale is already in force runs here, in this process; another one takes its
    // verdict from the child.
    if (qApp->devicePixelRatio() != scale) {
        // The scale is read once, when the application starts: this row runs in a child.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt reads this variable at start-up, so it is set in the child's environment only.
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The test name with the row's tag after the colon makes the child run this one row.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("texts_stand_whole_where_they_cover_nothing:") +
                     QLatin1String(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(120000));
        // A crash shows in the exit status and a failed check in the exit code, so both count. The
        // child's merged output becomes the failure message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
        return;
    }
    ChartRig c;
    QVERIFY(c.active);
    AnotherWindow2& w = c.rig.window;
    // Window sizes are in logical pixels: 1346 × 718 at scale 1, 673 × 359 at scale 2.
    w.resize((QSize(1366, 768) - QSize(20, 50)) / scale);
    // The window cannot go below its minimum size hint, so the expected size is raised to that
    // where it is larger.
    QTRY_COMPARE(w.size(),
                 ((QSize(1366, 768) - QSize(20, 50)) / scale).expandedTo(w.minimumSizeHint()));
    QCustomPlot* canvas = c.canvas();
    const FlowChart& chart = c.chart();
    QVERIFY(c.rig.connect());
    // Samples 4 and 5, at the view's left edge once it scrolls, and 32 to 34, at its right edge,
    // are taken while the sensor says it does not measure; each flow tells its sample.
    for (int k = 1; k <= 34; ++k) {
        const bool measuring = !(k == 4 || k == 5 || k >= 32);
        // The flow runs through 10.5, 11, 11.5, 12 and 10, so neighbours always differ and each
        // wait in sample() is for a fresh reading. State 4 stands for measuring here and 1 for
        // not.
        QVERIFY2(c.sample(float(10.0 + 0.5 * (k % 5)), measuring ? 4 : 1),
                 qPrintable(QString::number(k)));
    }
    // Brings the layout up to date before the rectangles are read from it.
    canvas->replot();
    const QRect plot = canvas->axisRect()->rect();
    const QRect whole(QPoint(0, 0), canvas->size());
    const QRect statistics = statistics_strip(canvas).outerRect();
    const QString where = QStringLiteral("scale %1, plot %2,%3 %4x%5, statistics %6,%7 %8x%9")
                              .arg(scale)
                              .arg(plot.x())
                              .arg(plot.y())
                              .arg(plot.width())
                              .arg(plot.height())
                              .arg(statistics.x())
                              .arg(statistics.y())
                              .arg(statistics.width())
                              .arg(statistics.height());
    QVERIFY2(whole.contains(statistics) && !statistics.intersects(plot) &&
                 statistics.top() > plot.bottom(),
             qPrintable(where));
    // Reads the strip's font and lines anew at each call, so it serves again once the key help has
    // changed the text. The height may fall short by one pixel to allow for rounding; the width
    // may not.
    const auto lines_fit = [&](const QRect& room) {
        const QFontMetricsF metrics(statistics_strip(canvas).font());
        const QStringList lines = statistics_strip(canvas).lines();
        if (metrics.lineSpacing() * lines.size() > room.height() + 1)
            return false;
        for (const QString& line : lines)
            if (metrics.horizontalAdvance(line) > room.width())
                return false;
        return true;
    };
    QVERIFY2(lines_fit(statistics),
             qPrintable(where + ": " + statistics_strip(canvas).lines().join('|')));
    // The 31 samples shown, 5 of them no measurement.
    const QString text = statistics_strip(canvas).text();
    QVERIFY2(text.contains(QStringLiteral("\n26 samples\n5 not measuring, left out")),
             qPrintable(text));

    // Each sample shown and the plot's corners: the box lies whole inside the plot.
    std::vector<QPoint> spots{plot.topLeft(), plot.topRight(), plot.bottomLeft(),
                              plot.bottomRight()};
    const auto data = chart.ligneF->data();
    // Points outside the view or without a value have no place in the plot to hover over.
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        if (canvas->xAxis->range().contains(it->key) && !std::isnan(it->value))
            spots.push_back(c.pixel_of(it->key, it->value));
    // Counts the spots whose text names the sensor state. The four corners can give four at most,
    // so the five required below cannot come from them alone.
    int named = 0;
    for (const QPoint& spot : spots) {
        c.hover(spot);
        const QRectF box = chart.hover_box();
        const QString got = QStringLiteral("%1 at %2,%3: box %4,%5 %6x%7")
                                .arg(where)
                                .arg(spot.x())
                                .arg(spot.y())
                                .arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height());
        // Where there is nothing to tell, no empty box may be left standing either.
        if (chart.hover_text().isEmpty()) {
            QVERIFY2(box.isEmpty(), qPrintable(got));
            continue;
        }
        QVERIFY2(QRectF(plot).contains(box), qPrintable(got + ": " + chart.hover_text()));
        if (chart.hover_text().contains(QLatin1String("CARTRIDGE DISCONNECTION DETECT")))
            ++named;
    }
    // Both edges' shades were named.
    QVERIFY2(named >= 5, qPrintable(QString::number(named)));

    // The keys are told where they cover nothing, and only while the chart has them.
    QVERIFY(canvas->toolTip().isEmpty());
    const QPoint at = c.centre();
    // A help event is what Qt sends when the cursor rests. Sending it directly shows at once
    // whether a tooltip would open.
    QHelpEvent help(QEvent::ToolTip, at, canvas->mapToGlobal(at));
    QApplication::sendEvent(canvas, &help);
    QVERIFY(!QToolTip::isVisible());
    chart.take_focus();
    QTRY_VERIFY(canvas->hasFocus());
    // The lines are joined with spaces because the phrase may be wrapped over two of them.
    QTRY_VERIFY(
        statistics_strip(canvas).lines().join(' ').contains(QLatin1String("Keys: space pauses")));
    // Read again, as the strip may take a different height with the keys in it.
    const QRect told = statistics_strip(canvas).outerRect();
    QVERIFY2(whole.contains(told) && !told.intersects(canvas->axisRect()->rect()),
             qPrintable(where));
    QVERIFY2(lines_fit(told),
             qPrintable(where + ": " + statistics_strip(canvas).lines().join('|')));

    // The mark stands whole above the plot, and the plot keeps its place as it comes and goes.
    const QRect before = canvas->axisRect()->rect();
    QTest::keyClick(canvas, Qt::Key_Space);
    QTRY_COMPARE(c.shown_mark(), QStringLiteral("Paused"));
    canvas->replot();
    QCPItemText* mark = nullptr;
    for (int i = 0; i < canvas->itemCount(); ++i) {
        auto* text = qobject_cast<QCPItemText*>(canvas->item(i));
        if (text && text->visible() && text->text() == QLatin1String("Paused"))
            mark = text;
    }
    QVERIFY(mark);
    // The item's anchors give the rectangle it takes up in canvas pixels; comparing it with the
    // size of the text shows whether anything is cut off.
    const QRectF marked(mark->topLeft->pixelPosition(), mark->bottomRight->pixelPosition());
    const QRectF glyphs = QFontMetricsF(mark->font()).boundingRect(mark->text());
    const QString at_mark = QStringLiteral("%1: mark %2,%3 %4x%5")
                                .arg(where)
                                .arg(marked.x())
                                .arg(marked.y())
                                .arg(marked.width())
                                .arg(marked.height());
    // The mark may reach one pixel into the plot's top edge, an allowance for rounding.
    QVERIFY2(QRectF(whole).contains(marked) && marked.bottom() <= before.top() + 1 &&
                 marked.width() >= glyphs.width() && marked.height() >= glyphs.height(),
             qPrintable(at_mark));
    QCOMPARE(canvas->axisRect()->rect(), before);
    QTest::keyClick(canvas, Qt::Key_Space);
    QTRY_COMPARE(c.shown_mark(), QString());
    QCOMPARE(canvas->axisRect()->rect(), before);
    w.selected_display_time->setFocus();
    QTRY_VERIFY(!statistics_strip(canvas).lines().join(' ').contains(QLatin1String("Keys")));
}

// A restart refused for its fields leaves the samples, the view and the menu's ticks alone.
void TestChartInteraction::refused_restart_changes_nothing() {
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    const FlowChart& chart = c.chart();
    QVERIFY(c.rig.connect());
    // Flows of 11 to 14, each different from the last, so every sample waits for its own reading.
    for (int k = 1; k <= 4; ++k)
        QVERIFY(c.sample(float(10 + k)));
    // Both options start unticked, so one pick each turns them on.
    QVERIFY(c.pick(QStringLiteral("Fixed flow range")));
    QVERIFY(c.pick(QStringLiteral("Include zero")));
    QVERIFY(chart.fixed_flow_range() && chart.include_zero());
    // The state before the refused restart, kept as text for the comparisons after it.
    const QString x = range_text(canvas->xAxis->range());
    const QString y = range_text(canvas->yAxis->range());
    const QString drawn = points_text(chart.ligneF);
    const QString taken = keys_text(chart.samples().y_flow_data());

    // Not a number, so the restart has to be refused.
    c.rig.window.selected_display_time->setText(QStringLiteral("abc"));
    c.rig.window.reset_graph_btn->click();
    QTRY_VERIFY2(
        c.rig.window.label_status->text().contains(QLatin1String("The chart was not restarted")),
        qPrintable(c.rig.window.label_status->text()));
    QVERIFY(chart.fixed_flow_range() && chart.include_zero() && chart.following());
    QCOMPARE(range_text(canvas->xAxis->range()), x);
    QCOMPARE(range_text(canvas->yAxis->range()), y);
    QCOMPARE(points_text(chart.ligneF), drawn);
    QCOMPARE(keys_text(chart.samples().y_flow_data()), taken);
    // The menu still ticks both.
    const QPoint at = c.centre();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
    QApplication::sendEvent(canvas, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList ticked;
    for (const QAction* action : menu->actions())
        if (action->isChecked())
            ticked << action->text();
    // Closed before the comparison, because a failing QCOMPARE leaves the test at once and the
    // menu would stay open.
    menu->close();
    QCOMPARE(ticked, (QStringList{"Fixed flow range", "Include zero"}));
    // The fixed flow range goes on holding.
    QVERIFY(c.sample(90.0f));
    QCOMPARE(range_text(canvas->yAxis->range()), y);
}

namespace {

// The columns that the edge marks stand over at the plot's top or bottom edge, as the canvas
// shows them: the middle of each run of the marks' red across the edge's band.
std::vector<int> marked_columns(QCustomPlot* canvas, bool top) {
    // The plot's coordinates are used as pixels of this image, which holds at a device pixel ratio
    // of 1.
    const QImage frame = canvas->grab().toImage();
    const QRect plot = canvas->axisRect()->rect();
    // Two pixels inside the edge, a row that crosses the marks.
    const int y = top ? plot.top() + 2 : plot.bottom() - 2;
    std::vector<int> middles;
    int run_from = -1;
    // Goes one column past the right edge, which counts as not red, so that a mark touching the
    // edge still ends its run. The column is tested first, so no pixel is read beyond the plot.
    for (int x = plot.left(); x <= plot.right() + 1; ++x) {
        const bool red = x <= plot.right() && frame.pixel(x, y) == qRgb(210, 40, 0);
        if (red && run_from < 0)
            run_from = x;
        if (!red && run_from >= 0) {
            // x is the first column after the run: red from 100 to 104 ends at x = 105 and gives
            // (100 + 104) / 2 = 102. An even width rounds down.
            middles.push_back((run_from + x - 1) / 2);
            run_from = -1;
        }
    }
    return middles;
}

} // namespace

// Samples beyond the flow axis are marked at the edge they leave by, one mark a column; a fixed
// axis says so; a zoom in time fits the axis to what it shows unless it is fixed.
void TestChartInteraction::values_beyond_the_flow_axis_are_marked() {
    ChartRig c;
    QVERIFY(c.active);
    QCustomPlot* canvas = c.canvas();
    const FlowChart& chart = c.chart();
    c.rig.window.selected_display_time->setText(QStringLiteral("10"));
    QVERIFY(c.rig.connect());
    // Steady flows from 10.25 to 11, so the range fixed next is narrow and the peak and sag fall
    // outside it.
    for (int k = 1; k <= 4; ++k)
        QVERIFY(c.sample(float(10.0 + 0.25 * k)));
    QVERIFY(c.pick(QStringLiteral("Fixed flow range")));
    QVERIFY2(statistics_strip(canvas).text().endsWith(QLatin1String("Flow axis fixed")),
             qPrintable(statistics_strip(canvas).text()));
    const QCPRange fixed = canvas->yAxis->range();
    QVERIFY(c.sample(50.0f)); // sample 5, above
    // A sample in range between peak and sag, and another after them, keep each mark to a single
    // sample.
    QVERIFY(c.sample(11.0f));
    QVERIFY(c.sample(-5.0f)); // sample 7, below
    QVERIFY(c.sample(11.0f));
    canvas->replot();
    QCOMPARE(range_text(canvas->yAxis->range()), range_text(fixed));
    // Uses the axis as it stands at the call, so the same sample gives its new column after a pan
    // or zoom.
    const auto column = [&](double key) {
        return int(std::floor(canvas->xAxis->coordToPixel(key)));
    };
    QCOMPARE(marked_columns(canvas, true), std::vector<int>{column(5.0)});
    QCOMPARE(marked_columns(canvas, false), std::vector<int>{column(7.0)});

    // Following again with the axis free, the extremes are in range and nothing is marked.
    QVERIFY(c.pick(QStringLiteral("Fixed flow range")));
    canvas->replot();
    QVERIFY(covers(canvas->yAxis->range(), -5.0, 50.0));
    QVERIFY(marked_columns(canvas, true).empty() && marked_columns(canvas, false).empty());
    // Once the peak and the sag have scrolled out, paused and zoomed out to them again.
    for (int k = 9; k <= 22; ++k)
        QVERIFY(c.sample(10.5f));
    // The newest sample is at 22 and the window is 10 s, so the view starts near 12, well past
    // samples 5 and 7. The free axis has to have shrunk again.
    QVERIFY2(canvas->yAxis->range().upper < 20.0, qPrintable(range_text(canvas->yAxis->range())));
    // The offscreen platform leaves no window active once a menu has closed.
    c.rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.rig.window));
    chart.take_focus();
    QTRY_VERIFY(canvas->hasFocus());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(chart.paused());
    // Each press widens the view by 1.25 about its centre. From about 12 to 22, four presses give
    // a half span near 5 × 2.44 = 12.2 around 17, enough to reach 5. The limit of six ends the
    // loop if the zoom does not work.
    for (int i = 0; i < 6 && !canvas->xAxis->range().contains(5.0); ++i)
        QTest::keyClick(canvas, Qt::Key_Minus);
    QVERIFY(canvas->xAxis->range().contains(7.0));
    QVERIFY2(covers(canvas->yAxis->range(), -5.0, 50.0),
             qPrintable(range_text(canvas->yAxis->range())));
    // Zoomed in on the steady end, the axis fits that alone.
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(canvas, Qt::Key_Right);
    // Eight presses leave 0.8 to the eighth, about 0.17 of the span: some 24 s shrink to about 4
    // s, all of it over the samples at 10.5.
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(canvas, Qt::Key_Plus);
    QVERIFY2(
        !canvas->xAxis->range().contains(7.0) && covers(canvas->yAxis->range(), 10.5, 10.5) &&
            canvas->yAxis->range().size() < 2.0,
        qPrintable(range_text(canvas->xAxis->range()) + ", " + range_text(canvas->yAxis->range())));
    // A fixed axis stays put when the zoom brings the peak back, and marks it.
    QVERIFY(c.pick(QStringLiteral("Fixed flow range")));
    // The axis is fixed while it fits the steady flow alone, so both 50 and -5 lie beyond it when
    // they come back into view.
    const QString held = range_text(canvas->yAxis->range());
    for (int i = 0; i < 12 && !canvas->xAxis->range().contains(5.0); ++i)
        QTest::keyClick(canvas, Qt::Key_Minus);
    QVERIFY(canvas->xAxis->range().contains(7.0));
    QCOMPARE(range_text(canvas->yAxis->range()), held);
    QCOMPARE(marked_columns(canvas, true), std::vector<int>{column(5.0)});
    QCOMPARE(marked_columns(canvas, false), std::vector<int>{column(7.0)});
}

int main(int argc, char** argv) {
    // Set before the application starts, because the picture stamps are compared with fixed clock
    // times and would shift with the machine's time zone.
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    TestChartInteraction test;
    // Records where this source file was, which lets Qt Test look for test data beside it.
    QTEST_SET_MAIN_SOURCE_PATH
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_chart_interaction.moc"
