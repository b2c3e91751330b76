/*
 * Builds a form from an AlarmSettings value and hands an edited copy back. The constructor fills
 * the widgets from the settings it is given and keeps no other record of them; settings() reads
 * the widgets again, so these are the only state. Toggled boxes and changed band ends run small
 * handlers that enable the fields in use and hold back OK while the band is impossible.
 */
#include "window/dialogs/AlarmDialog.h"

#include "window/texts/alarm_texts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The parent goes last, after the caller's arguments, as Qt's widget constructors take it. It then
// owns the widget, so nothing here deletes one.
template <typename Widget, typename... Args>
Widget* make(QWidget* parent, const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The dialog's numbers are written with a point whatever the system's language, as the
// window's fields are.
QDoubleSpinBox* number(QWidget* parent, const char* name, double least, double most, double value,
                       AlarmDialogText unit) {
    auto* spin = make<QDoubleSpinBox>(parent, name);
    spin->setLocale(QLocale::c());
    // Decimals, range and value have to come in this order, because the spin box rounds to its
    // current decimals and clamps to its current range. With Qt's defaults of 2 decimals and 0 to
    // 99.99, 0.125 would lose its last digit and 300 would become 99.99. A setting beyond the
    // range or finer than 0.001 comes back from settings() clamped or rounded.
    spin->setDecimals(3);
    spin->setRange(least, most);
    spin->setValue(value);
    spin->setSuffix(QLatin1Char(' ') + alarm_dialog_text(unit));
    return spin;
}

} // namespace

AlarmDialog::AlarmDialog(const AlarmSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("alarm_dialog"));
    setWindowTitle(alarm_dialog_text(AlarmDialogText::title));
    // Tab moves through widgets in the order they are created, so they are made in the order the
    // layout below stacks them.
    check_lost = make<QCheckBox>(this, "check_lost", alarm_dialog_text(AlarmDialogText::lost));
    check_quiet = make<QCheckBox>(this, "check_quiet", alarm_dialog_text(AlarmDialogText::quiet));
    check_not_measuring = make<QCheckBox>(this, "check_not_measuring",
                                          alarm_dialog_text(AlarmDialogText::not_measuring));
    spin_sensor_after = number(this, "spin_sensor_after", 0, 86400, settings.sensor_after_s,
                               AlarmDialogText::seconds_unit);
    check_clogging =
        make<QCheckBox>(this, "check_clogging", alarm_dialog_text(AlarmDialogText::clogging));
    check_flow_band =
        make<QCheckBox>(this, "check_flow_band", alarm_dialog_text(AlarmDialogText::flow_band));
    spin_low = number(this, "spin_low", -1e6, 1e6, settings.low_ul_min, AlarmDialogText::flow_unit);
    spin_high =
        number(this, "spin_high", -1e6, 1e6, settings.high_ul_min, AlarmDialogText::flow_unit);
    spin_band_after = number(this, "spin_band_after", 0, 86400, settings.band_after_s,
                             AlarmDialogText::seconds_unit);
    check_lost->setChecked(settings.lost);
    check_quiet->setChecked(settings.quiet);
    check_not_measuring->setChecked(settings.not_measuring);
    check_clogging->setChecked(settings.clogging);
    check_flow_band->setChecked(settings.flow_band);
    buttons =
        make<QDialogButtonBox>(this, "buttons", QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* check : {check_lost, check_quiet, check_not_measuring})
        layout->addWidget(check);
    auto* sensor_form = new QFormLayout;
    sensor_form->addRow(alarm_dialog_text(AlarmDialogText::sensor_after), spin_sensor_after);
    layout->addLayout(sensor_form);
    layout->addWidget(check_clogging);
    layout->addWidget(check_flow_band);
    auto* band_form = new QFormLayout;
    band_form->addRow(alarm_dialog_text(AlarmDialogText::low), spin_low);
    band_form->addRow(alarm_dialog_text(AlarmDialogText::high), spin_high);
    band_form->addRow(alarm_dialog_text(AlarmDialogText::band_after), spin_band_after);
    layout->addLayout(band_form);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One delay serves the three sensor alarms, so its field stays enabled while at least one of
    // them is on. Clogging has no part in it.
    const auto sensor_fields = [this] {
        spin_sensor_after->setEnabled(check_lost->isChecked() || check_quiet->isChecked() ||
                                      check_not_measuring->isChecked());
    };
    for (QCheckBox* check : {check_lost, check_quiet, check_not_measuring})
        connect(check, &QCheckBox::toggled, this, sensor_fields);
    // The boxes were set before their signals were connected, so the first state is applied by
    // hand, here and with check_band() below.
    sensor_fields();
    connect(check_flow_band, &QCheckBox::toggled, this, &AlarmDialog::check_band);
    // The band's delay is not connected, as OK depends on the two ends alone.
    for (QDoubleSpinBox* spin : {spin_low, spin_high})
        connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &AlarmDialog::check_band);
    check_band();
}

// With the band on, low 6 and high 5 grey out OK, while equal ends such as 5 and 5 pass. Switching
// the band off enables OK whatever the ends are, and the disabled fields keep their numbers.
void AlarmDialog::check_band() {
    const bool band = check_flow_band->isChecked();
    for (QDoubleSpinBox* spin : {spin_low, spin_high, spin_band_after})
        spin->setEnabled(band);
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!band || spin_low->value() <= spin_high->value());
}

// Disabled fields are read too, so the numbers of an alarm that is off are not lost. It follows
// that low_ul_min can exceed high_ul_min when flow_band is false.
AlarmSettings AlarmDialog::settings() const {
    AlarmSettings settings;
    settings.lost = check_lost->isChecked();
    settings.quiet = check_quiet->isChecked();
    settings.not_measuring = check_not_measuring->isChecked();
    settings.sensor_after_s = spin_sensor_after->value();
    settings.clogging = check_clogging->isChecked();
    settings.flow_band = check_flow_band->isChecked();
    settings.low_ul_min = spin_low->value();
    settings.high_ul_min = spin_high->value();
    settings.band_after_s = spin_band_after->value();
    return settings;
}
