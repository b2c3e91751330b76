#include "window/Pelorin_GUI.h"

#include "common/numbers.h"
#include "common/sensor_facts.h"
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

// How each verdict looks in the readout.
struct VerdictLook {
    Clogging code;
    QLatin1String label;
    QLatin1String colour;
};
constexpr VerdictLook verdict_looks[] = {
    {Clogging::No, QLatin1String("No"), QLatin1String("green")},
    {Clogging::Yes, QLatin1String("Yes"), QLatin1String("red")},
    {Clogging::Partial, QLatin1String("Partial"), QLatin1String("orange")},
};

const VerdictLook* look_of(const QString& clog) {
    const CloggingVerdict* verdict = clogging_by_reading(clog);
    if (!verdict)
        return nullptr;
    for (const VerdictLook& look : verdict_looks)
        if (look.code == verdict->code)
            return &look;
    return nullptr;
}

} // namespace

AnotherWindow2::AnotherWindow2(Pelorin& serialp, QWidget* parent, Clock clock,
                               QString journal_folder)
    : QWidget(parent)
    , session(serialp, std::move(clock), std::move(journal_folder))
    , start_time_test(session.connection_instant())
    , start_time(session.recording_start()) {
    initUI();
}

AnotherWindow2::~AnotherWindow2() {
    if (busy_cursor)
        QApplication::restoreOverrideCursor();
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
    timer_close = session.close_timer();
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
    // A restart, and each connection, takes the chart fields as they are then.
    for (QLineEdit* field : {selected_display_time, selected_display_freq})
        connect(field, &QLineEdit::textChanged, this, [this] {
            session.set_chart_fields(selected_display_time->text(), selected_display_freq->text());
        });
    session.set_chart_fields(selected_display_time->text(), selected_display_freq->text());

    connect(&session, &MonitorSession::state_changed, this, &AnotherWindow2::present_state);
    connect(
        &session, &MonitorSession::scan_failed, this,
        [this](const QStringList& access_refused) { show_communication_error(access_refused); });
    connect(&session, &MonitorSession::connection_lost, this,
            [this] { show_communication_error(); });
    connect(&session, &MonitorSession::reading_due, this, &AnotherWindow2::update_data);
    connect(&session, &MonitorSession::chart_restarted, this,
            [this](const ChartFields& fields, std::optional<double> flowrate, double origin) {
                graph->restart(fields.display_time, fields.display_freq, flowrate, origin);
            });
    connect(&session, &MonitorSession::chart_origin_moved, this, [this](double origin) {
        graph->set_origin(origin);
        display_count = 0;
    });
    connect(&session, &MonitorSession::closed, this, [this] { close(); });
}

void AnotherWindow2::present_state() {
    using Connection = WindowState::Connection;
    const WindowState& state = session.state();
    button_connect->setText(state.connected() ? caption_disconnect : caption_connect);
    button_connect->setEnabled(state.connection != Connection::scanning);
    // The scan can take seconds per silent port; the disabled button and busy cursor say why
    // nothing else happens yet.
    const bool scanning = state.connection == Connection::scanning;
    if (scanning != busy_cursor) {
        busy_cursor = scanning;
        if (scanning)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    }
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
                      .arg(QDateTime::fromMSecsSinceEpoch(qint64(session.quiet_since() * 1000))
                               .toString(QStringLiteral("HH:mm:ss")));
    if (session.is_recording() && !session.journal_problem().isEmpty())
        status << QStringLiteral("This recording is not protected against a crash: %1")
                      .arg(session.journal_problem());
    if (session.is_recording() && !state.connected())
        status << QStringLiteral("Recording without a sensor: the rows repeat the last values "
                                 "until the sensor is connected again.");
    label_status->setText(status.join(QLatin1Char('\n')));
    label_status->setVisible(!status.isEmpty());
}

void AnotherWindow2::on_toggled_2() {
    session.toggle_connection();
}

void AnotherWindow2::show_communication_error(const QStringList& access_refused) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Communication error"), QMessageBox::Ok, this);
    box.setInformativeText(access_advice(access_refused));
    box.exec();
}

void AnotherWindow2::update_fluid() {
    session.apply_liquid(fluids_combobox->currentText());
}

void AnotherWindow2::update_data(const DueReading& due) {
    display_update_manager(due);
    update_graph(due);
}

void AnotherWindow2::display_update_manager(const DueReading& due) {
    if (due.readout_instants == 0)
        return;
    update_clog_display(due.clog);
    update_flowrate_display(due.flowrate);
    display_count += int(due.readout_instants);
}

void AnotherWindow2::update_clog_display(const std::optional<QString>& clog) {
    const VerdictLook* look = clog ? look_of(*clog) : nullptr;
    if (!look)
        return;
    output_clogging->setText(look->label);
    output_clogging->setStyleSheet(QStringLiteral("font-size: 12pt;color: ") + look->colour);
}

void AnotherWindow2::update_flowrate_display(const std::optional<double>& flowrate) {
    if (!flowrate)
        return;
    output_FlowRate->setText(number_text(*flowrate));
    output_FlowRate->setStyleSheet(QStringLiteral("font-size: 12pt;color: green"));
}

void AnotherWindow2::update_graph(const DueReading& due) {
    graph->add_samples(due.flowrate, std::size_t(due.chart_instants));
}

void AnotherWindow2::reset_graph() {
    session.reset_graph();
    graph->return_to_following();
}

void AnotherWindow2::toggle_recording() {
    if (!connected())
        return;
    if (!session.is_recording()) {
        start_recording();
    } else {
        stop_recording();
        acqui_btn->setText(caption_start);
    }
}

void AnotherWindow2::start_recording() {
    if (session.start_recording(selected_freq->text()) == MonitorSession::StartRefusal::none)
        acqui_btn->setText(caption_stop);
}

void AnotherWindow2::stop_recording() {
    if (session.stop_recording())
        save_data_to_csv();
}

void AnotherWindow2::save_data_to_csv() {
    if (session.data().empty())
        return;
    // One cancelled dialog must not throw a recording away: the operator confirms the discard,
    // or is offered the dialog again.
    while (!dialogs.save_with_dialog(session.data())) {
        if (dialogs.confirm_discard(session.data().size()))
            break;
    }
    // Saved or discarded by the operator's say: the safety copy has done its work.
    session.recording_settled();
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
    for (const std::unique_ptr<UnfinishedJournal>& journal :
         claim_unfinished_journals(session.journal_folder()))
        dialogs.offer_unfinished(*journal);
}

void AnotherWindow2::closeEvent(QCloseEvent* event) {
    if (session.is_recording())
        stop_recording();
    if (session.close_requested())
        event->accept();
    else
        event->ignore();
}

void AnotherWindow2::func_close() {
    session.func_close();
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
