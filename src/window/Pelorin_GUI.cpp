#include "window/Pelorin_GUI.h"

#include "common/diag.h"
#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "common/thread_order.h"
#include "window/access_advice.h"
#include "window/command_line.h"
#include "window/console.h"
#include "window/dpi_awareness.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace {

const QString caption_connect = QStringLiteral("Connect Pelorin");
const QString caption_disconnect = QStringLiteral("Disconnect Pelorin");
const QString caption_start = QStringLiteral("Start Acquisition");
const QString caption_stop = QStringLiteral("Stop Acquisition");
const QString stale_style = QStringLiteral("font-size: 12pt;color: gray");
constexpr int close_delay_ms = 200;

template <typename Widget, typename... Args>
Widget* make(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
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
    for (QLayout* r : rows)
        layout->addLayout(r);
    for (QWidget* widget : below)
        layout->addWidget(widget);
    return box;
}

QMap<QString, QString> fluid_display_table() {
    QMap<QString, QString> table;
    for (const Liquid& liquid : liquids)
        table.insert(liquid.entry, liquid.sensor_name);
    return table;
}

QMap<QString, qint64> fluid_serial_table() {
    QMap<QString, qint64> table;
    for (const Liquid& liquid : liquids)
        table.insert(liquid.sensor_name, liquid.code);
    return table;
}

} // namespace

AnotherWindow2::AnotherWindow2(Pelorin& serialp, QWidget* parent, Clock clock,
                               QString journal_folder)
    : QWidget(parent)
    , translate_fluid_display(fluid_display_table())
    , translate_fluid_serial(fluid_serial_table())
    , clock(std::move(clock))
    , live(default_liquid_entry())
    , recorder(live, this->clock)
    , link(serialp)
    , journal_folder(std::move(journal_folder)) {
    // The journal reports from its own thread; the reason is posted here by value, and the
    // hand-over is marked for the thread sanitizer. A journal found gone and replaced is said
    // once in the status line, which the next change of state redraws.
    recorder.set_journal_failure_handler([this](const QString& reason) {
        published_by_this_thread(&journal_problem);
        QMetaObject::invokeMethod(
            this, [this, reason] { journal_failed(reason); }, Qt::QueuedConnection);
    });
    recorder.set_journal_notice_handler([this](const QString& notice) {
        QMetaObject::invokeMethod(
            this, [this, notice] { show_status_notice(*label_status, notice); },
            Qt::QueuedConnection);
    });
    initUI();
}

AnotherWindow2::~AnotherWindow2() {
    // The recorder reads the live values, and the link delivers to this window: stop both while
    // everything they use still exists.
    recorder.request_stop();
    recorder.join();
    link.stop();
}

void AnotherWindow2::initUI() {
    setWindowTitle(title);
    const QIcon icon(QStringLiteral("03-LOGO-Pelorin-FULL-green.ico"));
    if (!icon.availableSizes().isEmpty())
        setWindowIcon(icon);
    QFont font = QApplication::font();
    font.setPointSize(10);
    QApplication::setFont(font);

    build_widgets();
    lay_out();
    wire();
    present_state();
}

void AnotherWindow2::build_widgets() {
    button_connect = make<QPushButton>(this, "button_connect", caption_connect);
    fluids_combobox = make<QComboBox>(this, "fluids_combobox");
    for (const Liquid& liquid : liquids)
        fluids_combobox->addItem(liquid.entry);
    button_fluid = make<QPushButton>(this, "button_fluid", QStringLiteral("Apply"));
    label_mesured_FlowRate =
        make<QLabel>(this, "label_mesured_FlowRate", QStringLiteral("Flow Rate (\u03bcl/min)"));
    output_FlowRate = make<QLabel>(this, "output_FlowRate", QString());
    label_clogging = make<QLabel>(this, "label_clogging", QStringLiteral("Clogging"));
    output_clogging = make<QLabel>(this, "output_clogging", QString());
    label_status = make<QLabel>(this, "label_status", QString());
    label_status->setWordWrap(true);
    label_status->setStyleSheet(QStringLiteral("color: #b35c00"));
    acqui_freq = make<QLabel>(this, "acqui_freq", QStringLiteral("Acquisition Sampling Time"));
    selected_freq = make<QLineEdit>(this, "selected_freq", QStringLiteral("1"));
    selected_freq->setMaximumWidth(70);
    freq_unit = make<QLabel>(this, "freq_unit", QStringLiteral("s"));
    acqui_btn = make<QPushButton>(this, "acqui_btn", caption_start);
    canvas = make<QCustomPlot>(this, "canvas");
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas->setMinimumSize(480, 360);
    graph = std::make_unique<FlowChart>(canvas);
    label_display_time =
        make<QLabel>(this, "label_display_time", QStringLiteral("Graph Display Window"));
    selected_display_time = make<QLineEdit>(this, "selected_display_time", QStringLiteral("30"));
    selected_display_time->setMaximumWidth(70);
    display_time_unit = make<QLabel>(this, "display_time_unit", QStringLiteral("s"));
    label_display_freq =
        make<QLabel>(this, "label_display_freq", QStringLiteral("Graph Sampling Time"));
    selected_display_freq = make<QLineEdit>(this, "selected_display_freq", QStringLiteral("1"));
    selected_display_freq->setMaximumWidth(70);
    display_freq_unit = make<QLabel>(this, "display_freq_unit", QStringLiteral("s"));
    reset_graph_btn = make<QPushButton>(this, "reset_graph_btn", QStringLiteral("Reset Graph"));
    acq_freq_float = parse_number(selected_freq->text()).value_or(1.0);
    timer_close = new QTimer(this);
}

void AnotherWindow2::lay_out() {
    auto* left = new QWidget(this);
    left->setMaximumWidth(650);
    auto* left_layout = new QVBoxLayout(left);
    auto* connection = new QGroupBox(left);
    connection->setMaximumHeight(200);
    auto* connection_layout = new QVBoxLayout(connection);
    connection_layout->addWidget(button_connect);
    connection_layout->addLayout(row({fluids_combobox, button_fluid}));
    left_layout->addWidget(connection);
    left_layout->addWidget(group(
        left, 200,
        {row({label_mesured_FlowRate, output_FlowRate}), row({label_clogging, output_clogging})},
        {label_status}));
    left_layout->addWidget(
        group(left, 200, {row({acqui_freq, selected_freq, freq_unit})}, {acqui_btn}));

    auto* chart_column = new QVBoxLayout;
    chart_column->addWidget(canvas, 2);

    auto* right = group(this, 300,
                        {row({label_display_time, selected_display_time, display_time_unit}),
                         row({label_display_freq, selected_display_freq, display_freq_unit})},
                        {reset_graph_btn});

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(left);
    layout->addLayout(chart_column, 2);
    layout->addWidget(right);
}

void AnotherWindow2::wire() {
    connect(button_connect, &QPushButton::clicked, this, &AnotherWindow2::on_toggled_2);
    connect(button_fluid, &QPushButton::clicked, this, &AnotherWindow2::update_fluid);
    connect(acqui_btn, &QPushButton::clicked, this, &AnotherWindow2::toggle_recording);
    connect(reset_graph_btn, &QPushButton::clicked, this, &AnotherWindow2::reset_graph);
    connect(timer_close, &QTimer::timeout, this, &AnotherWindow2::func_close);

    connect(&link, &SensorLink::scan_finished, this, &AnotherWindow2::scan_finished);
    connect(&link, &SensorLink::reading, this, &AnotherWindow2::update_data);
    connect(&link, &SensorLink::sensor_quiet, this, &AnotherWindow2::sensor_quiet);
    connect(&link, &SensorLink::port_failed, this, &AnotherWindow2::port_failed);
    connect(&link, &SensorLink::liquid_applied, this, &AnotherWindow2::liquid_applied);
    connect(&link, &SensorLink::released, this, &AnotherWindow2::port_released);
    // The 10 ms poll runs on the link's thread while connected; the window is woken only for
    // the readings its readout and chart are due for.
    link.set_reading_gate([this](const Reading& reading) { return reading_is_due(reading); });
    link.start();
}

void AnotherWindow2::set_connection(WindowState::Connection connection) {
    if (connection == WindowState::Connection::idle)
        taking_readings.store(false);
    // The scan can take seconds per silent port; the disabled button and busy cursor say why
    // nothing else happens yet.
    const bool was_scanning = state.connection == WindowState::Connection::scanning;
    const bool scanning = connection == WindowState::Connection::scanning;
    if (scanning && !was_scanning)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else if (was_scanning && !scanning)
        QApplication::restoreOverrideCursor();
    state.connection = connection;
    present_state();
}

void AnotherWindow2::present_state() {
    using Connection = WindowState::Connection;
    button_connect->setText(state.connected() ? caption_disconnect : caption_connect);
    button_connect->setEnabled(state.connection != Connection::scanning);

    // Values that are no longer refreshed keep their texts but are shown as stale; the next
    // refresh gives them their colours again.
    if (state.connection != Connection::connected) {
        for (QLabel* output : {output_FlowRate, output_clogging})
            if (!output->text().isEmpty())
                output->setStyleSheet(stale_style);
    }

    QStringList status;
    if (state.connection == Connection::quiet)
        status << QStringLiteral("No reply from the sensor since %1.")
                      .arg(QDateTime::fromMSecsSinceEpoch(qint64(quiet_since * 1000))
                               .toString(QStringLiteral("HH:mm:ss")));
    if (recorder.is_recording() && !journal_problem.isEmpty())
        status << QStringLiteral("This recording is not protected against a crash: %1")
                      .arg(journal_problem);
    if (recorder.is_recording() && !state.connected())
        status << QStringLiteral("Recording without a sensor: the rows repeat the last values "
                                 "until the sensor is connected again.");
    label_status->setText(status.join(QLatin1Char('\n')));
    label_status->setVisible(!status.isEmpty());
}

void AnotherWindow2::on_toggled_2() {
    switch (state.connection) {
    case WindowState::Connection::idle:
        set_connection(WindowState::Connection::scanning);
        link.request_scan();
        break;
    case WindowState::Connection::scanning:
        break;
    case WindowState::Connection::connected:
    case WindowState::Connection::quiet:
        set_connection(WindowState::Connection::idle);
        link.request_release();
        break;
    }
}

void AnotherWindow2::scan_finished(bool found, const QStringList& access_refused) {
    if (!found) {
        set_connection(WindowState::Connection::idle);
        show_communication_error(access_refused);
        return;
    }
    set_connection(WindowState::Connection::connected);
    start_time_test = clock();
    time0_display = start_time_test;
    display_count = 0;
    reset_graph();
    graph->set_origin(start_time_test);
    publish_grids();
    taking_readings.store(true);
    diag_line(QStringList{QStringLiteral("start time graph"), number_text(start_time_test)});
}

void AnotherWindow2::show_communication_error(const QStringList& access_refused) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Communication error"), QMessageBox::Ok, this);
    box.setInformativeText(access_advice(access_refused));
    box.exec();
}

void AnotherWindow2::sensor_quiet(double silent_s) {
    if (state.connection != WindowState::Connection::connected)
        return;
    quiet_since = clock() - silent_s;
    set_connection(WindowState::Connection::quiet);
}

void AnotherWindow2::port_failed() {
    // The link has already released the port; end the connection as a Disconnect click would.
    if (!connected())
        return;
    set_connection(WindowState::Connection::idle);
    if (state.closing == WindowState::Closing::open)
        show_communication_error();
}

void AnotherWindow2::update_fluid() {
    if (!connected())
        return;
    const QString entry = fluids_combobox->currentText();
    link.request_liquid(translate_fluid_serial.value(translate_fluid_display.value(entry)), entry);
}

void AnotherWindow2::liquid_applied(bool ok, const QString& entry) {
    if (ok)
        live.set_fluid(entry);
    else
        diag_line(QStringLiteral("Fluid update failed"));
}

bool AnotherWindow2::reading_is_due(const Reading& reading) {
    // A reading taken before the window took the connection, or after it let go, is none of
    // the connection's: the live values keep what the connection last polled.
    if (!taking_readings.load())
        return false;
    if (const std::optional<LiveReading> values = live_reading(reading))
        live.set_reading(round_decimal(values->flow, 3), values->clogging);
    // The same tests the readout and the chart make; time only moves on, so a reading due here
    // is still due when the window takes it.
    const double now = clock();
    std::lock_guard<std::mutex> lock(grids_mutex);
    return now - grids.display_origin >= grids.display_offset ||
           (grids.chart_origin && now - *grids.chart_origin >= grids.chart_offset);
}

void AnotherWindow2::publish_grids() {
    std::lock_guard<std::mutex> lock(grids_mutex);
    grids.display_origin = time0_display.value_or(0);
    grids.display_offset = display_count * display_period;
    grids.chart_origin = graph->time0_graph;
    grids.chart_offset = double(graph->y_flow_data.size()) * graph->display_freq_float;
}

void AnotherWindow2::update_data(const Reading& reading) {
    if (!connected())
        return;
    if (const std::optional<LiveReading> values = live_reading(reading)) {
        if (state.connection == WindowState::Connection::quiet)
            set_connection(WindowState::Connection::connected);
        shown_flowrate = round_decimal(values->flow, 3);
        shown_clog = values->clogging;
        display_update_manager();
        update_graph();
        publish_grids();
    }
}

void AnotherWindow2::display_update_manager() {
    if (clock() - time0_display.value_or(0) >= display_count * display_period) {
        update_clog_display();
        update_flowrate_display();
        display_count += 1;
    }
}

void AnotherWindow2::update_clog_display() {
    const std::optional<QString>& text = shown_clog;
    const CloggingVerdict* verdict = text ? clogging_by_reading(*text) : nullptr;
    if (!verdict)
        return;
    output_clogging->setText(verdict->label);
    output_clogging->setStyleSheet(QStringLiteral("font-size: 12pt;color: ") + verdict->colour);
}

void AnotherWindow2::update_flowrate_display() {
    const std::optional<double>& rate = shown_flowrate;
    if (!rate)
        return;
    output_FlowRate->setText(number_text(*rate));
    output_FlowRate->setStyleSheet(QStringLiteral("font-size: 12pt;color: green"));
}

void AnotherWindow2::update_graph() {
    graph->update_graph(shown_flowrate, clock());
}

void AnotherWindow2::reset_graph() {
    graph->reset_graph(selected_display_time->text(), selected_display_freq->text(), flowrate(),
                       clock());
    publish_grids();
}

void AnotherWindow2::toggle_recording() {
    if (!connected())
        return;
    if (!recorder.is_recording()) {
        start_recording();
    } else {
        stop_recording();
        acqui_btn->setText(caption_start);
    }
}

void AnotherWindow2::start_recording() {
    recorder.clear();
    const std::optional<double> period = parse_number(selected_freq->text());
    if (!period)
        return;
    acq_freq_float = *period;
    if (!(acq_freq_float >= 0.001 * timer_update_value))
        return;
    acqui_btn->setText(caption_stop);
    start_time = clock();
    diag_line(QStringList{QStringLiteral("start time record"), number_text(start_time)});
    journal_problem.clear();
    recorder.start(acq_freq_float, start_time, journal_folder);
    present_state();
}

void AnotherWindow2::stop_recording() {
    recorder.request_stop();
    diag_line(QStringList{QStringLiteral("end time record"), number_text(clock())});
    if (recorder.join())
        save_data_to_csv();
    present_state();
}

void AnotherWindow2::save_data_to_csv() {
    dialogs.save_recording(recorder.data());
    // Saved or discarded by the operator's say: the safety copy has done its work.
    recorder.remove_journal();
}

void AnotherWindow2::journal_failed(const QString& reason) {
    taken_over_from(&journal_problem);
    if (!recorder.is_recording())
        return;
    journal_problem = reason;
    present_state();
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
    dialogs.offer_unfinished_recordings(journal_folder);
}

void AnotherWindow2::closeEvent(QCloseEvent* event) {
    if (recorder.is_recording())
        stop_recording();
    switch (state.closing) {
    case WindowState::Closing::open:
        state.closing = WindowState::Closing::delayed;
        timer_close->start(close_delay_ms);
        event->ignore();
        return;
    case WindowState::Closing::delayed:
        // A close request within the delay ends the run at once; the deferred close must not
        // follow it, even where the event loop goes on after the window has gone.
        timer_close->stop();
        event->accept();
        return;
    case WindowState::Closing::releasing:
        // The port is still being released (a silent sensor holds the thread up to a second);
        // the window closes as soon as that is done, with its line.
        event->ignore();
        return;
    case WindowState::Closing::released:
        event->accept();
        return;
    }
}

void AnotherWindow2::func_close() {
    // The port is released on the link's thread after any exchange in progress; the line and
    // the final close follow when it reports back.
    timer_close->stop();
    state.closing = WindowState::Closing::releasing;
    link.request_release();
}

void AnotherWindow2::port_released() {
    if (state.closing != WindowState::Closing::releasing)
        return;
    state.closing = WindowState::Closing::released;
    diag_line(QStringLiteral("serial comm closed"));
    close();
}

int run_pelorin(int argc, char** argv, Pelorin::PortResolver resolve) {
    attach_to_parent_console();
    if (const std::optional<int> status = handle_command_line(argc, argv))
        return *status;
    declare_dpi_awareness();
    Pelorin serialp(QStringLiteral("COM1"), std::move(resolve));
    QApplication app(argc, argv);
    AnotherWindow2 window(serialp);
    window.show();
    return app.exec();
}
