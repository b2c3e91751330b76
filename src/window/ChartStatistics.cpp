#include "window/ChartStatistics.h"

#include "window/ChartSamples.h"

#include <QStringList>
#include <cmath>
#include <qcustomplot.h>

namespace {

QString figure(double value) {
    return QString::number(value, 'f', 3);
}

} // namespace

ChartStatistics::ChartStatistics(QCustomPlot* canvas)
    : label_(new QCPItemText(canvas)) {
    // Drawn into the one buffer of the axes and the graph, above them: a layer with a buffer of
    // its own is cleared and laid over the whole canvas on every frame.
    label_->setLayer(canvas->layer(QStringLiteral("legend")));
    label_->setSelectable(false);
    label_->position->setType(QCPItemPosition::ptAxisRectRatio);
    label_->position->setCoords(0.02, 0.97);
    label_->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label_->setVisible(false);
    label_->setColor(QColor(60, 60, 60));
    label_->setBrush(QColor(255, 255, 255, 200));
    label_->setPadding(QMargins(4, 2, 4, 2));
    label_->setTextAlignment(Qt::AlignLeft);
    QFont small = canvas->font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    label_->setFont(small);
}

void ChartStatistics::show(const SampleSummary& shown) {
    QStringList lines;
    if (shown.count > 0) {
        lines << QStringLiteral("Mean %1 \u03bcl/min").arg(figure(shown.mean));
        QString spread = QStringLiteral("SD %1").arg(figure(shown.standard_deviation()));
        const double variation = shown.coefficient_of_variation();
        if (std::isfinite(variation))
            spread += QStringLiteral(", CV %1 %").arg(QString::number(variation, 'f', 2));
        lines << spread;
        lines << QStringLiteral("Min %1, max %2").arg(figure(shown.minimum), figure(shown.maximum));
    }
    if (shown.count > 0 || shown.gaps > 0) {
        QString counted =
            QStringLiteral("%1 %2")
                .arg(shown.count)
                .arg(shown.count == 1 ? QStringLiteral("sample") : QStringLiteral("samples"));
        if (shown.gaps > 0)
            counted += QStringLiteral(", %1 %2")
                           .arg(shown.gaps)
                           .arg(shown.gaps == 1 ? QStringLiteral("gap") : QStringLiteral("gaps"));
        lines << counted;
    }
    label_->setText(lines.join(QLatin1Char('\n')));
    label_->setVisible(!lines.isEmpty());
}

QString ChartStatistics::text() const {
    return label_->visible() ? label_->text() : QString();
}
