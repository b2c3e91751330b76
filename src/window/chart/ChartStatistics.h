#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <qcustomplot.h>
#include <utility>
#include <vector>

struct SampleSummary;

// The statistics of the samples shown, in a strip of the chart's layout below the plot, so
// that they never stand over a sample. Its parts flow into as many lines as the chart's width
// needs; they are laid out when their text or the width changes, not on every frame.
class ChartStatistics : public QCPLayoutElement {
public:
    explicit ChartStatistics(QCustomPlot* canvas);

    // Tells the figures of `shown`, and that the flow axis is fixed when it is.
    void show(const SampleSummary& shown, bool fixed_flow_range);
    // The parts shown, one a line; empty while nothing is.
    QString text() const { return parts_.join(QLatin1Char('\n')); }
    // While the chart has the keyboard, its keys are told on lines of their own below the
    // figures, where they cover nothing.
    void set_keys_shown(bool shown);
    bool keys_shown() const { return keys_shown_; }
    // The lines as last laid out, and their font.
    QStringList lines() const;
    const QFont& font() const { return font_; }

    QSize minimumOuterSizeHint() const override;
    QSize maximumOuterSizeHint() const override;

protected:
    void draw(QCPPainter* painter) override;

private:
    struct Line {
        QString text;
        // Each piece's text and where it starts, in pixels from the line's start.
        std::vector<std::pair<double, QString>> pieces;
        double advance = 0;
    };
    struct Piece {
        QStaticText text;
        double advance = 0;
        bool used = false;
    };
    // Lays `parts_` out in lines no wider than `width` pixels, unless done for it already.
    void lay_out(int width) const;
    std::vector<Line> flow(const QStringList& parts, double width) const;
    // A piece's width, shaped once while it stays in the lines.
    double advance(const QString& piece) const;
    int height_for(int width) const;

    QFont font_;
    QStringList parts_;
    bool keys_shown_ = false;
    // The width the lines were laid out for, and the lines; kept by the const size hints.
    mutable int laid_out_width_ = -1;
    mutable std::vector<Line> lines_;
    mutable QHash<QString, Piece> pieces_;
    // The gaps' widths, for the font's metrics they were measured with.
    mutable double gaps_for_ = -1;
    mutable double wide_gap_advance_ = 0;
    mutable double narrow_gap_advance_ = 0;
    // The lines that a typical text needs at that width: the strip keeps them from the start,
    // so that the plot does not shrink when the first figures come.
    mutable int reserved_for_width_ = -1;
    mutable int reserved_lines_ = 0;
};
