#include "window/Pelorin_GUI.h"

#include "acquisition/csv_writer.h"
#include "acquisition/events_writer.h"
#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "session/AlarmWatch.h"
#include "window/DesktopNotifier.h"
#include "window/RunLogFile.h"
#include "window/dialogs/AlarmDialog.h"
#include "window/chart/ChartCanvas.h"
#include "window/dialogs/SaveFlow.h"
#include "window/dialogs/open_dialog.h"
#include "window/fit_to_screen.h"
#include "window/platform/console.h"
#include "window/platform/dpi_awareness.h"
#include "window/platform/log_folder.h"
#include "window/platform/termination.h"
#include "window/startup/command_line.h"
#include "window/startup/window_icon.h"
#include "window/text_places.h"
#include "window/texts/alarm_texts.h"
#include "window/texts/events_texts.h"
#include "window/texts/operator_texts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace {

const QString caption_connect = QStringLiteral("Connect Pelorin");
const QString caption_disconnect = QStringLiteral("Disconnect Pelorin");
const QString caption_start = QStringLiteral("Start Acquisition");
const QString caption_stop = QStringLiteral("Stop Acquisition");
const QString stale_style = QStringLiteral("font-size: 12pt;color: gray");
const QString refused_style = QStringLiteral("QLineEdit { border: 2px solid #c62828; }");
// The recording line's refresh while no readout refresh comes.
constexpr int recording_refresh_ms = 1000;
constexpr int most_log_lines = 10000;
// Past the bound the log lets this many of its oldest lines go at once, so that its first line,
// which says so, changes once in a while rather than with every line.
constexpr int log_lines_dropped_at_once = 1000;
// The splitter's handle, wide enough to be grabbed.
constexpr int splitter_handle_px = 6;

// The chart's size when the screen has room for it.
constexpr QSize chart_room(480, 360);
// Two fifths of a 1366 × 768 screen at twice the scale: on that screen the columns beside the
// chart give up their spare width before it does.
constexpr int chart_least_width = 276;

// A field's sign: a red frame while its text would be refused; the tooltip tells the form.
void mark_field(QLineEdit* field, bool refused, const QString& form) {
    field->setStyleSheet(refused ? refused_style : QString());
    field->setToolTip(form);
    field->setProperty("refused", refused);
}

// A style sheet set again polishes the widget again, each second for the readout: only a new
// look is set.
void set_look(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

// The readout's font, as its style sheets set it.
QFont readout_font(const QLabel* label) {
    QFont font = label->font();
    font.setPointSize(12);
    return font;
}

// The width that shows `text` whole in a readout label, margins included.
int readout_width(const QLabel* label, const QString& text) {
    return QFontMetrics(readout_font(label)).horizontalAdvance(text) + 6;
}

// The longest flow text of the usual range.
const QString usual_flow_text = QStringLiteral("-0000.000");

template <typename Widget, typename... Args>
Widget* make(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The style's margins and spacing, taken three times over in the left column, would keep the
// window taller and wider than a 1366 × 768 screen at twice the scale.
constexpr int tight_margin = 4;
constexpr int tight_spacing = 3;

// The lines each text beside the controls has: enough for its usual texts in the left column at
// twice the scale on a 1366 × 768 screen; a longer one is cut there, whole in its tooltip and
// told in the run's log.
constexpr int liquid_lines = 2;
constexpr int activity_lines = 2;
constexpr int recording_lines = 2;
// The lines of the status under the chart, and the least of the run's log below it.
constexpr int status_lines = 3;
constexpr int log_lines = 3;

void tighten(QLayout* layout, int margin = tight_margin) {
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(tight_spacing);
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* layout = new QHBoxLayout;
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return layout;
}

QGroupBox* group(QWidget* parent, int max_height, std::initializer_list<QLayout*> rows,
                 std::initializer_list<QWidget*> below = {}) {
    auto* box = new QGroupBox(parent);
    box->setMaximumHeight(max_height);
    auto* layout = new QVBoxLayout(box);
    tighten(layout);
    for (QLayout* r : rows)
        layout->addLayout(r);
    for (QWidget* widget : below)
        layout->addWidget(widget);
    return box;
}

// The readout's colour for each verdict.
QLatin1String verdict_colour(Clogging clogging) {
    switch (clogging) {
    case Clogging::Yes:
        return QLatin1String("red");
    case Clogging::Partial:
        return QLatin1String("orange");
    case Clogging::No:
        break;
    }
    return QLatin1String("green");
}

} // namespace

AnotherWindow2::AnotherWindow2(Pelorin& serialp, QWidget* parent, Clock clock,
                               QString journal_folder, Clock grid_clock)
    : QWidget(parent)
    , session(serialp, std::move(clock), std::move(journal_folder), nullptr, std::move(grid_clock))
    , run_log_file(std::make_unique<RunLogFile>(default_run_log_folder(), session.now())) {
    initUI();
}

AnotherWindow2::~AnotherWindow2() {
    if (busy_cursor)
        QApplication::restoreOverrideCursor();
}

void AnotherWindow2::initUI() {
    setWindowTitle(title);
    const QIcon icon = window_icon();
    if (!icon.isNull())
        setWindowIcon(icon);
    QFont font = QApplication::font();
    font.setPointSize(10);
    QApplication::setFont(font);

    build_widgets();
    lay_out();
    wire();
    present_state();
    // The chart's first size is a comfortable one, and wider than the columns beside it, so
    // that it takes more than half the window; its least is a small one: the window starts
    // roomy on a large screen and still fits a small one at twice the scale.
    const QSize least = sizeHint();
    const int beside = least.width() - canvas->minimumWidth();
    const int chart_width = std::max(chart_room.width(), beside + beside / 10);
    resize(least + QSize(chart_width - canvas->minimumWidth(),
                         chart_room.height() - canvas->minimumHeight()));
    fit_to_screen(this);
}

void AnotherWindow2::build_widgets() {
    button_connect = make<QPushButton>(this, "button_connect", caption_connect);
    fluids_combobox = make<QComboBox>(this, "fluids_combobox");
    for (const Liquid& liquid : liquids)
        fluids_combobox->addItem(liquid.entry);
    button_fluid = make<QPushButton>(this, "button_fluid", QStringLiteral("Apply"));
    label_liquid_in_use = make<QLabel>(this, "label_liquid_in_use", QString());
    label_activity = make<QLabel>(this, "label_activity", QString());
    // The longest liquid's name is never cut off.
    fluids_combobox->setMinimumWidth(fluids_combobox->sizeHint().width());
    label_mesured_FlowRate =
        make<QLabel>(this, "label_mesured_FlowRate", QStringLiteral("Flow Rate (\u03bcl/min)"));
    output_FlowRate = make<QLabel>(this, "output_FlowRate", QString());
    label_clogging = make<QLabel>(this, "label_clogging", QStringLiteral("Clogging"));
    output_clogging = make<QLabel>(this, "output_clogging", QString());
    label_status = make<QLabel>(this, "label_status", QString());
    label_status->setStyleSheet(QStringLiteral("color: #b35c00"));
    // The readout keeps its place and width for every text up to "-0000.000", so that a
    // refresh neither moves it nor lays the window out again; a longer one widens it.
    const QFontMetrics readout_metrics(readout_font(output_FlowRate));
    const int readout_height = readout_metrics.height() + 4;
    output_FlowRate->setFixedSize(readout_width(output_FlowRate, usual_flow_text), readout_height);
    output_clogging->setFixedSize(readout_width(output_clogging, QStringLiteral("Partial")),
                                  readout_height);
    acqui_freq = make<QLabel>(this, "acqui_freq", QStringLiteral("Acquisition Sampling Time"));
    selected_freq = make<QLineEdit>(this, "selected_freq", QStringLiteral("1"));
    // The field captions break between their words when the window is narrow and keep one
    // line where there is room.
    acqui_freq->setWordWrap(true);
    selected_freq->setMaximumWidth(70);
    freq_unit = make<QLabel>(this, "freq_unit", QStringLiteral("s"));
    acqui_btn = make<QPushButton>(this, "acqui_btn", caption_start);
    label_recording = make<QLabel>(this, "label_recording", QString());
    log_Run = make<QTextEdit>(this, "log_Run");
    log_Run->setReadOnly(true);
    log_Run->setAcceptRichText(false);
    // Each line is whole, wrapped where the column is narrow.
    log_Run->setLineWrapMode(QTextEdit::WidgetWidth);
    log_Run->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Texts that come and go wrap to the width they are given and never widen their column.
    for (QLabel* line : {label_liquid_in_use, label_activity, label_status, label_recording}) {
        line->setWordWrap(true);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Each line beside the controls has its room from the start, whatever it says or whether it
    // shows, so that nothing below it moves when its text comes, goes or grows.
    keep_lines(label_liquid_in_use, liquid_lines);
    keep_lines(label_activity, activity_lines);
    keep_lines(label_recording, recording_lines);
    // The status's place under the chart is fixed too, so that the chart keeps its size whatever
    // it says; what its lines cannot hold is cut there, whole in its tooltip and in the log.
    keep_lines(label_status, status_lines);
    for (QLabel* kept_place : {label_recording, label_status}) {
        QSizePolicy kept = kept_place->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        kept_place->setSizePolicy(kept);
    }
    // Apply gives up its extra width before the chart does.
    button_fluid->setSizePolicy(QSizePolicy::Preferred,
                                button_fluid->sizePolicy().verticalPolicy());
    canvas = make<ChartCanvas>(this, "canvas");
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Small enough for the window to fit a 1366 × 768 screen at twice the scale.
    canvas->setMinimumSize(chart_least_width, 150);
    // Told without a tooltip, which would stand over the readout: the chart's menu names the
    // shortcut and the chart tells its keys while it has them.
    canvas->setAccessibleDescription(chart_keys_text());
    graph = std::make_unique<FlowChart>(canvas);
    label_display_time =
        make<QLabel>(this, "label_display_time", QStringLiteral("Graph Display Window"));
    selected_display_time = make<QLineEdit>(this, "selected_display_time", QStringLiteral("30"));
    label_display_time->setWordWrap(true);
    selected_display_time->setMaximumWidth(70);
    // Its red frame, while its text would be refused, takes no height of its own.
    selected_display_time->setFixedHeight(selected_display_time->sizeHint().height() + 2);
    display_time_unit = make<QLabel>(this, "display_time_unit", QStringLiteral("s"));
    label_display_freq =
        make<QLabel>(this, "label_display_freq", QStringLiteral("Graph Sampling Time"));
    selected_display_freq = make<QLineEdit>(this, "selected_display_freq", QStringLiteral("1"));
    label_display_freq->setWordWrap(true);
    selected_display_freq->setMaximumWidth(70);
    // Its red frame, while its text would be refused, takes no height of its own.
    selected_display_freq->setFixedHeight(selected_display_freq->sizeHint().height() + 2);
    display_freq_unit = make<QLabel>(this, "display_freq_unit", QStringLiteral("s"));
    reset_graph_btn = make<QPushButton>(this, "reset_graph_btn", QStringLiteral("Reset Graph"));
    button_alarms =
        make<QPushButton>(this, "button_alarms", alarm_dialog_text(AlarmDialogText::open_button));
    button_acknowledge = make<QPushButton>(this, "button_acknowledge",
                                           alarm_dialog_text(AlarmDialogText::acknowledge_button));
    notifier = new DesktopNotifier(this);
    timer_recording = new QTimer(this);
    timer_recording->setInterval(recording_refresh_ms);
    // Enter and Return press a focused button, as Space does.
    for (QPushButton* button : {button_connect, button_fluid, acqui_btn, reset_graph_btn,
                                button_alarms, button_acknowledge})
        button->setAutoDefault(true);
}

void AnotherWindow2::lay_out() {
    const int char_width = fontMetrics().averageCharWidth();
    auto* left = new QWidget(this);
    left->setMaximumWidth(650);
    // About thirty characters a line: the chart keeps a third of a small screen at twice the
    // scale, and the lines that come and go wrap into a few.
    left->setMinimumWidth(char_width * 30);
    auto* left_layout = new QVBoxLayout(left);
    tighten(left_layout, 0);
    auto* connection = new QGroupBox(left);
    connection->setMaximumHeight(200);
    auto* connection_layout = new QVBoxLayout(connection);
    tighten(connection_layout);
    connection_layout->addWidget(button_connect);
    connection_layout->addLayout(row({fluids_combobox, button_fluid}));
    connection_layout->addWidget(label_liquid_in_use);
    connection_layout->addWidget(label_activity);
    left_layout->addWidget(connection);
    QHBoxLayout* flow_row = row({label_mesured_FlowRate, output_FlowRate});
    QHBoxLayout* clogging_row = row({label_clogging, output_clogging});
    for (QHBoxLayout* readout_row : {flow_row, clogging_row})
        readout_row->addStretch();
    left_layout->addWidget(group(left, 200, {flow_row, clogging_row}));
    // The recording's line comes below its button, which therefore never moves.
    left_layout->addWidget(group(left, 200, {row({acqui_freq, selected_freq, freq_unit})},
                                 {acqui_btn, label_recording}));
    // The groups keep their heights and places at the top, whatever height is left below.
    left_layout->addStretch(1);

    // The status and the refusals have a place of their own under the chart, where they take
    // height from the chart alone. The run's log takes its height from the chart too, where the
    // left column has none to spare on a small screen at twice the scale; it shows whole lines,
    // the newest last, three at least, more where the operator drags the bar above it up.
    auto* chart_pane = new QWidget(this);
    auto* chart_column = new QVBoxLayout(chart_pane);
    tighten(chart_column, 0);
    chart_column->addWidget(canvas, 2);
    chart_column->addWidget(label_status);
    splitter_log = make<QSplitter>(this, "splitter_log", Qt::Vertical);
    splitter_log->addWidget(chart_pane);
    splitter_log->addWidget(whole_lines_room(log_Run, log_lines, splitter_log));
    splitter_log->setChildrenCollapsible(false);
    splitter_log->setHandleWidth(splitter_handle_px);
    // A larger window makes the chart larger; the log keeps the height it was given.
    splitter_log->setStretchFactor(0, 1);
    splitter_log->setStretchFactor(1, 0);

    auto* right = group(this, 300, {});
    auto* right_layout = static_cast<QVBoxLayout*>(right->layout());
    const std::initializer_list<std::array<QWidget*, 3>> fields = {
        {label_display_time, selected_display_time, display_time_unit},
        {label_display_freq, selected_display_freq, display_freq_unit}};
    // Each caption in one row with its field and unit, unless the screen is too narrow for
    // the chart to keep its room beside them: then each caption stands above its field.
    const QScreen* shown_on = screen();
    const int screen_width = shown_on ? shown_on->availableGeometry().width() : 0;
    int captions = 0;
    for (const auto& field : fields)
        captions = std::max(captions, field[0]->fontMetrics().horizontalAdvance(
                                          static_cast<QLabel*>(field[0])->text()));
    const int rows_width = captions + 70 + char_width * 6 + 4 * tight_margin;
    const int left_width = left->sizeHint().width();
    const bool in_rows =
        screen_width - left_width - rows_width >= std::max(chart_room.width(), screen_width / 3);
    for (const auto& field : fields) {
        if (in_rows) {
            static_cast<QLabel*>(field[0])->setWordWrap(false);
            right_layout->addLayout(row({field[0], field[1], field[2]}));
        } else {
            QHBoxLayout* field_row = row({field[1], field[2]});
            field_row->addStretch();
            right_layout->addWidget(field[0]);
            right_layout->addLayout(field_row);
        }
    }
    right_layout->addWidget(reset_graph_btn);
    right_layout->addWidget(button_alarms);
    right_layout->addWidget(button_acknowledge);
    // The fields and the button stand together at the top, however tall the box.
    right_layout->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    tighten(layout);
    layout->addWidget(left);
    layout->addWidget(splitter_log, 2);
    layout->addWidget(right);
    // However far the operator drags the log up, the chart keeps its axes and the statistics
    // below the plot whole, and some plot between them.
    connect(splitter_log, &QSplitter::splitterMoved, this, [this, chart_pane] {
        const int plot_least = 3 * fontMetrics().height();
        const int chart_least = canvas->plotLayout()->minimumOuterSizeHint().height() + plot_least;
        const int least = chart_least + chart_pane->height() - canvas->height();
        if (chart_pane->minimumHeight() != least)
            chart_pane->setMinimumHeight(std::max(least, chart_pane->minimumSizeHint().height()));
    });
}

void AnotherWindow2::wire() {
    connect(button_connect, &QPushButton::clicked, this, &AnotherWindow2::on_toggled_2);
    connect(button_fluid, &QPushButton::clicked, this, &AnotherWindow2::update_fluid);
    connect(acqui_btn, &QPushButton::clicked, this, &AnotherWindow2::toggle_recording);
    connect(reset_graph_btn, &QPushButton::clicked, this, &AnotherWindow2::reset_graph);
    // A restart, and each connection, takes the chart fields as they are then; each field's
    // sign follows its text.
    const auto fields_changed = [this] {
        session.set_chart_fields(selected_display_time->text(), selected_display_freq->text());
        check_fields();
    };
    for (QLineEdit* field : {selected_freq, selected_display_time, selected_display_freq})
        connect(field, &QLineEdit::textChanged, this, fields_changed);
    fields_changed();
    // The chart stays out of the Tab chain of the fields; the keyboard reaches it by this.
    auto* to_chart = new QShortcut(QKeySequence(QStringLiteral("Alt+G")), this);
    connect(to_chart, &QShortcut::activated, this, [this] { graph->take_focus(); });

    connect(&session, &MonitorSession::state_changed, this, &AnotherWindow2::present_state);
    connect(&session, &MonitorSession::sensor_said, this, &AnotherWindow2::present_state);
    connect(&session, &MonitorSession::scan_failed, this, [this](const ScanReport& report) {
        show_communication_error(scan_advice(report, port_access_rule()));
    });
    connect(&session, &MonitorSession::liquid_applied, this, [this](bool ok, const QString& entry) {
        refusal.reset();
        liquid_failure = ok ? QString() : liquid_not_sent_text(entry, session.fluid_in_use());
        present_state();
    });
    connect(&session, &MonitorSession::run_event, this,
            [this](const RunEvent& event) { log(event.at, run_event_text(event)); });
    // The list of unfinished recordings shows after the first show, with the log already there.
    dialogs.set_log([this](const QString& text) { log(session.now(), text); });
    connect(timer_recording, &QTimer::timeout, this, [this] { present_recording(); });
    connect(&session, &MonitorSession::connection_lost, this, [this] {
        show_connection_lost(
            connection_lost_text(session.port(), session.lost_since(), session.is_recording()));
    });
    // What the box said no longer holds; the log keeps the loss and the return.
    connect(&session, &MonitorSession::connection_back, this, [this] {
        if (lost_box)
            lost_box->close();
    });
    connect(&session, &MonitorSession::reading_due, this, &AnotherWindow2::update_data);
    connect(&session, &MonitorSession::chart_restarted, this,
            [this](const ChartFields& fields, std::optional<double> flowrate, double origin) {
                graph->restart(fields.window_s, fields.period_s, flowrate, origin,
                               !session.not_measuring_state());
                graph->set_marks(chart_marks());
            });
    connect(&session, &MonitorSession::chart_origin_moved, this, [this](double origin) {
        graph->set_origin(origin);
        display_count = 0;
    });
    connect(&session, &MonitorSession::closed, this, [this] { close(); });
    connect(button_alarms, &QPushButton::clicked, this, &AnotherWindow2::open_alarm_settings);
    connect(button_acknowledge, &QPushButton::clicked, this,
            [this] { session.alarms().acknowledge(); });
    connect(&session.alarms(), &AlarmWatch::changed, this, &AnotherWindow2::alarm_changed);
    connect(notifier, &DesktopNotifier::answered, this, [this](bool delivered) {
        if (notifier_missing == !delivered)
            return;
        notifier_missing = !delivered;
        if (notifier_missing)
            log(session.now(), no_notification_service_text());
        present_state();
    });
    present_alarms();
}

namespace {

// One notification per alarm: its kind and since when its cause holds.
QString alarm_key(const Alarm& alarm) {
    return QStringLiteral("%1/%2").arg(int(alarm.kind)).arg(alarm.since, 0, 'f', 3);
}

} // namespace

void AnotherWindow2::open_alarm_settings() {
    auto* dialog = new AlarmDialog(session.alarms().settings(), this);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            return;
        session.alarms().set_settings(dialog->settings());
        log(session.now(), alarm_settings_text(session.alarms().settings()));
    });
    dialog->open();
}

void AnotherWindow2::alarm_changed(const AlarmChange& change) {
    const Alarm& alarm = change.alarm;
    switch (change.what) {
    case AlarmChange::What::raised:
        log(alarm.raised, alarm_raised_text(alarm));
        notifier->notify(alarm_key(alarm), alarm_notification_summary(alarm),
                         alarm_raised_text(alarm));
        ++alerts_requested;
        QApplication::alert(this);
        break;
    case AlarmChange::What::ended:
        log(alarm.ended.value_or(session.now()), alarm_ended_text(alarm));
        notifier->withdraw(alarm_key(alarm));
        break;
    case AlarmChange::What::acknowledged:
        log(alarm.acknowledged.value_or(session.now()), alarm_acknowledged_text(alarm));
        notifier->withdraw(alarm_key(alarm));
        break;
    }
    present_alarms();
    present_state();
}

void AnotherWindow2::present_alarms() {
    const std::vector<Alarm> standing = session.alarms().alarms().standing();
    const QString shown = alarm_title_text(standing, title);
    if (windowTitle() != shown)
        setWindowTitle(shown);
    button_acknowledge->setEnabled(!standing.empty());
    // The chart holds the samples since its last restart, and the spans they can show.
    const double origin = graph->samples().time0_graph().value_or(0.0);
    std::vector<Alarm> marks;
    for (const Alarm& alarm : session.alarms().alarms().all())
        if (!alarm.ended || *alarm.ended >= origin)
            marks.push_back(alarm);
    graph->set_alarm_marks(std::move(marks));
}

void AnotherWindow2::present_state() {
    present_controls();
    present_readout();
    present_status();
    present_recording();
    graph->set_marks(chart_marks());
}

void AnotherWindow2::present_controls() {
    using Connection = MonitorState::Connection;
    const MonitorState state = session.state();
    const bool scanning = state.connection == Connection::scanning;
    // Apply, and the recording button unless it stops a recording, are disabled below without a
    // sensor; the keyboard moves to the connection, where the next key does what is needed.
    const bool recording_button = state.connected() || session.is_recording();
    if ((!state.connected() && button_fluid->hasFocus()) ||
        (!recording_button && acqui_btn->hasFocus()))
        button_connect->setFocus();
    // Disabling the focused button would pass the focus on to the next control, where a key
    // meant for the button would act on something else.
    if (scanning && button_connect->hasFocus())
        refocus_connect = true;
    button_connect->setText(state.connected() ? caption_disconnect : caption_connect);
    button_connect->setEnabled(!scanning);
    if (!scanning && refocus_connect) {
        refocus_connect = false;
        button_connect->setFocus();
    }
    // The scan can take seconds per silent port; the disabled button and busy cursor say why
    // nothing else happens yet.
    if (scanning != busy_cursor) {
        busy_cursor = scanning;
        if (scanning)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    // A start and Apply need a sensor; a stop does not, so a lost sensor never holds a recording.
    acqui_btn->setEnabled(recording_button);
    button_fluid->setEnabled(state.connected());
    show_within(label_liquid_in_use,
                liquid_in_use_text(session.fluid_in_use(),
                                   session.connected() && session.sensor_liquid_read(),
                                   session.sensor_liquid()));
    // The period of a running recording is the one it was started with.
    selected_freq->setReadOnly(session.is_recording());
    start_time_test = session.connection_instant();
    start_time = session.recording_start();
    if (session.is_recording() != timer_recording->isActive()) {
        if (session.is_recording())
            timer_recording->start();
        else
            timer_recording->stop();
    }
}

void AnotherWindow2::present_readout() {
    using Connection = MonitorState::Connection;
    const MonitorState state = session.state();
    // Values that are no longer refreshed show the last reading as stale (rows taken now have
    // none); the next refresh gives them their colours again.
    if (state.connection != Connection::connected) {
        update_clog_display(session.clog());
        update_flowrate_display(session.flowrate());
    }
    mark_readout();

    show_within(label_activity, activity_text(state, session.scanning_port(),
                                              port_text(session.port(), session.device()),
                                              !session.unreadable().empty()));
}

void AnotherWindow2::present_status() {
    QStringList status;
    for (const Notice& notice : session.notices())
        status << notice_text(notice);
    if (refusal)
        status << refusal_text(*refusal);
    if (!liquid_failure.isEmpty())
        status << liquid_failure;
    if (notifier_missing && !session.alarms().alarms().standing().empty())
        status << no_notification_service_text();
    // A refused stop says what the recording's own line says; it is said once.
    status.removeDuplicates();
    // The sentences that came last are the ones the operator has yet to read, whatever their
    // place in the list: they stand first, in their usual order, the older ones after them.
    if (status != status_said) {
        ++status_changes;
        QHash<QString, int> arrived;
        for (const QString& sentence : status)
            arrived.insert(sentence, status_arrived.value(sentence, status_changes));
        status_arrived = arrived;
        status_said = status;
    }
    QStringList shown = status;
    std::stable_sort(shown.begin(), shown.end(), [this](const QString& a, const QString& b) {
        return status_arrived.value(a) > status_arrived.value(b);
    });
    show_within(label_status, shown.join(QLatin1Char('\n')));
    label_status->setVisible(!status.isEmpty());
    log_cut_status();
}

void AnotherWindow2::log_cut_status() {
    const QStringList sentences = label_status->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList in_log;
    for (const QString& sentence : status_in_log)
        if (sentences.contains(sentence))
            in_log << sentence;
    status_in_log = in_log;
    const QString shown = shown_text(label_status);
    QString whole_to_here;
    for (const QString& sentence : sentences) {
        whole_to_here += (whole_to_here.isEmpty() ? QString() : QStringLiteral("\n")) + sentence;
        if (shown.startsWith(whole_to_here) || status_in_log.contains(sentence))
            continue;
        status_in_log << sentence;
        log(session.now(), sentence);
    }
}

void AnotherWindow2::mark_readout() {
    // Values that are no longer refreshed show the last reading as stale (rows taken now have
    // none); so do values the sensor says are no measurement. The next refresh of a measurement
    // gives them their colours again.
    const bool stale = session.state().connection != MonitorState::Connection::connected ||
                       session.not_measuring_state().has_value();
    for (QLabel* output : {output_FlowRate, output_clogging})
        if (stale && !output->text().isEmpty())
            set_look(output, stale_style);
}

std::vector<SensorEpisode> AnotherWindow2::chart_marks() const {
    std::vector<SensorEpisode> marks;
    // The chart holds the samples since its last restart, and the spans they can show.
    const double origin = graph->samples().time0_graph().value_or(0.0);
    for (const SensorEpisode& episode : session.episodes())
        if (!episode.to || *episode.to >= origin)
            marks.push_back(episode);
    return marks;
}

void AnotherWindow2::present_recording(std::optional<std::size_t> rows) {
    // Read once, for the line and the close question alike: the recorder goes on taking rows.
    const std::size_t count = rows ? *rows : session.rows_recorded();
    QString text = session.is_recording() ? recording_line_text(session.recording_start(),
                                                                session.recording_period(), count)
                                          : last_recording;
    if (session.is_recording())
        dialogs.recount_close_question(count);
    if (session.is_recording() && session.period_beyond_a_day())
        text += QLatin1Char(' ') + period_beyond_a_day_text();
    show_within(label_recording, text);
    label_recording->setVisible(!text.isEmpty());
}

void AnotherWindow2::check_fields() {
    // A refusal said for a field's text goes once the text is changed.
    if (refusal && refusal->field != Refusal::Field::none) {
        refusal.reset();
        present_state();
    }
    const MonitorSession::RefusedFields refused = MonitorSession::refused_fields(
        selected_freq->text(), selected_display_time->text(), selected_display_freq->text());
    mark_field(selected_freq, refused.period, field_form(Refusal::Field::period));
    mark_field(selected_display_time, refused.display_time,
               field_form(Refusal::Field::display_time));
    mark_field(selected_display_freq, refused.display_freq,
               field_form(Refusal::Field::display_freq));
}

QString AnotherWindow2::run_log_folder() const {
    return run_log_file->folder();
}

void AnotherWindow2::log(double at, const QString& text) {
    const QDate day = log_day(at);
    // The first line's date is the run's own; the log says the date where it changes, as it does
    // at midnight or when the clock is set across one.
    if (day.isValid() && last_log_day.isValid() && day != last_log_day)
        append_line(log_Run, log_date_line(day));
    if (day.isValid())
        last_log_day = day;
    const QString line = log_line(at, text);
    append_line(log_Run, line);
    // Said once: a full disk would otherwise say it with every line.
    if (!run_log_file->write(at, line) && run_log_failure.isEmpty()) {
        run_log_failure = run_log_file->failure();
        append_line(log_Run, log_line(at, run_log_not_written_text(run_log_file->path_of(at),
                                                                   run_log_file->failure())));
    }
    bound_log(at);
}

void AnotherWindow2::bound_log(double at) {
    const int notice = log_lines_dropped > 0 ? 1 : 0;
    if (log_Run->document()->blockCount() - notice <= most_log_lines)
        return;
    log_lines_dropped += log_lines_dropped_at_once;
    drop_oldest_lines(log_Run, log_lines_dropped_at_once,
                      log_lines_dropped_text(log_lines_dropped, run_log_file->folder(),
                                             QFileInfo(run_log_file->path_of(at)).fileName(),
                                             run_log_failure));
}

void AnotherWindow2::present_refusal(const std::optional<Refusal>& refused) {
    if (refused) {
        log(session.now(), refusal_text(*refused));
        // The status shows it too, cut where its place is short: the log has it whole already.
        status_in_log << refusal_text(*refused);
    }
    refusal = refused;
    liquid_failure.clear();
    present_state();
}

void AnotherWindow2::on_toggled_2() {
    session.toggle_connection();
}

void AnotherWindow2::show_communication_error(const QString& informative) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                QStringLiteral("Communication error"), QMessageBox::Ok, this);
    box->setInformativeText(informative);
    fit_message_box(*box);
    open_dialog(box, this);
}

void AnotherWindow2::show_connection_lost(const QString& informative) {
    // Opened, not waited on: nobody may be there to dismiss it at night, and the search for the
    // sensor, the readout and the recording go on behind it. A second loss before it is
    // dismissed says its own time in the same box.
    if (!lost_box) {
        lost_box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                   QStringLiteral("Communication error"), QMessageBox::Ok, this);
        lost_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    lost_box->setInformativeText(informative);
    fit_message_box(*lost_box);
    lost_box->open();
}

void AnotherWindow2::update_fluid() {
    // A success is said when the sensor has the frame.
    if (const std::optional<Refusal> refused = session.apply_liquid(fluids_combobox->currentText()))
        present_refusal(refused);
}

void AnotherWindow2::update_data(const DueReading& due) {
    display_update_manager(due);
    update_graph(due);
    // The recording's row count moves on with the readout, which wakes the window anyway.
    if (due.readout_instants > 0 && session.is_recording())
        present_recording();
}

void AnotherWindow2::display_update_manager(const DueReading& due) {
    if (due.readout_instants == 0)
        return;
    update_clog_display(due.clog);
    update_flowrate_display(due.flowrate);
    mark_readout();
    display_count += int(due.readout_instants);
}

void AnotherWindow2::update_clog_display(std::optional<Clogging> clog) {
    if (!clog)
        return;
    output_clogging->setText(verdict_text(*clog));
    set_look(output_clogging, QStringLiteral("font-size: 12pt;color: ") + verdict_colour(*clog));
}

void AnotherWindow2::update_flowrate_display(const std::optional<double>& flowrate) {
    if (!flowrate)
        return;
    const QString text = number_text(*flowrate);
    // Wider only for a text beyond the usual range, and back once it is over.
    const int width = std::max(readout_width(output_FlowRate, usual_flow_text),
                               readout_width(output_FlowRate, text));
    if (output_FlowRate->minimumWidth() != width)
        output_FlowRate->setFixedWidth(width);
    output_FlowRate->setText(text);
    set_look(output_FlowRate, QStringLiteral("font-size: 12pt;color: green"));
}

void AnotherWindow2::update_graph(const DueReading& due) {
    for (const chart_rule::Run& run : session.chart_runs(due))
        graph->add_samples(run.flowrate, run.count, run.measuring);
}

void AnotherWindow2::reset_graph() {
    const std::optional<Refusal> refused = session.reset_graph();
    // A refused restart leaves the chart as the operator had it, its view and options too.
    if (!refused)
        graph->return_to_following();
    present_refusal(refused);
}

void AnotherWindow2::toggle_recording() {
    if (!session.is_recording()) {
        start_recording();
        return;
    }
    const std::optional<Refusal> refused = session.stop_recording();
    present_refusal(refused);
    if (refused)
        return;
    save_data_to_csv();
    acqui_btn->setText(caption_start);
}

void AnotherWindow2::start_recording() {
    const std::optional<Refusal> refused = session.start_recording(selected_freq->text());
    if (!refused) {
        acqui_btn->setText(caption_stop);
        last_recording.clear();
    }
    present_refusal(refused);
}

void AnotherWindow2::stop_recording() {
    if (session.end_recording())
        save_data_to_csv();
}

void AnotherWindow2::save_data_to_csv() {
    if (session.data().empty())
        return;
    // What the summary says of the recording is taken now: a new recording may start while
    // this one is saved.
    QStringList notes{unread_summary_text(session.outages(), session.unread_rows()),
                      outage_summary_text(session.outages(), session.repeated_rows()),
                      episode_summary_text(session.recording_episodes()),
                      timing_summary_text(session.gaps(), session.clock_steps(),
                                          session.clock_steps_before_recording())};
    notes.removeAll(QString());
    const QString outages = notes.join(QLatin1Char('\n'));
    auto stopped = std::make_shared<StoppedRecording>(session.stopped_recording());
    const std::shared_ptr<const RecordedRows> rows = stopped->rows;
    SaveRequest request{
        [rows, events = stopped->events](const QString& path, SaveProgress* progress) {
            const bool replaced = QFileInfo::exists(path);
            return save_events_beside(rows->save(path, progress), path, *events, replaced,
                                      events_words());
        },
        rows->first_stamp(), rows->size(), true};
    auto* flow = new SaveFlow(dialogs, std::move(request), this);
    connect(flow, &SaveFlow::write_failed, this,
            [this](const QString& path, const SaveResult& result) {
                log(session.now(), save_not_written_text(path, result));
            });
    connect(flow, &SaveFlow::ended, this, [this, flow, stopped, outages](bool saved) {
        // Saved or discarded by the operator's say: the safety copy has done its work. Cut
        // short by the program's end, it stays for the next start.
        if (terminating)
            return;
        session.recording_settled(*stopped);
        log(session.now(), saved ? recording_saved_text(stopped->rows->size(), flow->path())
                                 : recording_discarded_text(stopped->rows->size()));
        recording_ended(saved, stopped->rows->size(), stopped->started, outages);
        const SaveResult::Beside& events = flow->result().events;
        if (saved && !events.taken.isEmpty()) {
            const QString moved = events_moved_text(events.taken, events.path);
            log(session.now(), moved);
            last_recording += QLatin1Char(' ') + moved;
        }
        saves.pop_front();
        flow->deleteLater();
        if (!saves.empty())
            saves.front()->start();
        else if (close_after_save) {
            close_after_save = false;
            close();
        }
        present_state();
    });
    // One save conversation at a time; a recording stopped meanwhile waits its turn.
    saves.push_back(flow);
    if (saves.size() == 1)
        flow->start();
}

void AnotherWindow2::recording_ended(bool saved, std::size_t rows, double started,
                                     const QString& outages) {
    last_recording = recording_ended_text(saved, rows, started);
    // The summary's lists are whole in the log, however long; the line stays one sentence.
    const double now = session.now();
    for (const QString& note : outages.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        log(now, note);
    present_state();
}

void AnotherWindow2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrower window may cut a sentence of the status that showed whole; once it is laid out.
    QTimer::singleShot(0, this, &AnotherWindow2::log_cut_status);
}

void AnotherWindow2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (recovery_offered)
        return;
    recovery_offered = true;
    // After the show has finished, so the offer stands over a window that is already there.
    QTimer::singleShot(0, this, &AnotherWindow2::offer_recovery);
}

void AnotherWindow2::offer_recovery() {
    dialogs.offer_unfinished_recordings(session.journal_folder());
}

void AnotherWindow2::closeEvent(QCloseEvent* event) {
    // A save under way is finished (or cancelled from its progress dialog) before the window
    // goes; the close goes on by itself once it has ended.
    if (saving()) {
        close_after_save = true;
        event->ignore();
        return;
    }
    if (session.is_recording()) {
        // A close by mistake must not end an overnight run; the program's own close, at the
        // end of the delay, is no mistake.
        if (session.state().closing == MonitorState::Closing::open) {
            ask_close_while_recording();
            event->ignore();
            return;
        }
        stop_recording();
        if (saving()) {
            close_after_save = true;
            event->ignore();
            return;
        }
    }
    if (session.close_requested())
        event->accept();
    else
        event->ignore();
}

void AnotherWindow2::ask_close_while_recording() {
    if (dialogs.close_question_open())
        return;
    // The question and the recording line give the same count, then and while it waits.
    const std::size_t rows = session.rows_recorded();
    present_recording(rows);
    // "Stop and close" ends the recording before the question goes, which then shows its last
    // count: the one the summary, the log and the files tell.
    auto stopped = std::make_shared<bool>(false);
    const auto stop = [this, stopped] {
        *stopped = session.end_recording();
        return session.rows_recorded();
    };
    dialogs.confirm_close_while_recording(session.recording_start(), rows, stop, this,
                                          [this, stopped](bool stop_and_close) {
                                              if (!stop_and_close)
                                                  return;
                                              if (*stopped)
                                                  save_data_to_csv();
                                              else
                                                  stop_recording();
                                              // Closed now, or once the save has ended.
                                              if (saving())
                                                  close_after_save = true;
                                              else
                                                  close();
                                          });
}

void AnotherWindow2::terminate() {
    if (terminating)
        return;
    terminating = true;
    dialogs.end_questions();
    session.terminate();
    QCoreApplication::exit(0);
}

void AnotherWindow2::func_close() {
    session.close_delay_over();
}

void end_on_termination_request(AnotherWindow2& window) {
    on_termination_request(&window, [&window] { window.terminate(); });
}

int run_pelorin(int argc, char** argv, Pelorin::PortResolver resolve) {
    attach_to_parent_console();
    if (const std::optional<int> status = handle_command_line(argc, argv))
        return *status;
    declare_dpi_awareness();
    Pelorin serialp(QStringLiteral("COM1"), std::move(resolve));
    int status = 0;
    {
        QApplication app(argc, argv);
        AnotherWindow2 window(serialp);
        end_on_termination_request(window);
        window.show();
        status = app.exec();
    }
    // The window is gone, and with it the journal, written through and closed.
    end_by_termination_signal();
    return status;
}
