#include "window/text_places.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QtMath>
#include <limits>

namespace {

const char* const shown_text_property = "shown_text";
const char* const refitter_name = "text_place";
constexpr int tall = std::numeric_limits<int>::max() / 4;

QRect text_room(const QLabel* label) {
    const int margin = label->margin();
    return label->contentsRect().adjusted(margin, margin, -margin, -margin);
}

// `lines` lines of one letter each.
QString lines_sample(int lines) {
    QString sample = QStringLiteral("A");
    for (int i = 1; i < lines; ++i)
        sample += QStringLiteral("\nA");
    return sample;
}

int wrapped_height(const QLabel* label, int width, const QString& text) {
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, width, tall), Qt::TextWordWrap, text)
        .height();
}

// The longest start of `text` that fits `room` with an ellipsis after it: whole lines as the
// label wraps them, then the last line cut where it would run over.
QString cut_to_fit(const QLabel* label, const QString& text, const QRect& room) {
    const QFontMetrics metrics = label->fontMetrics();
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<int> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        starts << line.textStart();
    }
    layout.endLayout();
    int lines = 1;
    while (lines < starts.size() &&
           wrapped_height(label, room.width(), lines_sample(lines + 1)) <= room.height())
        ++lines;
    const QString head = text.left(starts.value(lines - 1));
    const QString rest = text.mid(head.size()).simplified();
    for (int width = room.width(); width > 0; width -= metrics.averageCharWidth()) {
        const QString cut = head + metrics.elidedText(rest, Qt::ElideRight, width);
        if (wrapped_height(label, room.width(), cut) <= room.height())
            return cut;
    }
    return QString(QChar(0x2026));
}

void fit(QLabel* label) {
    const QString text = label->text();
    const QRect room = text_room(label);
    const bool whole =
        room.width() <= 0 || wrapped_height(label, room.width(), text) <= room.height();
    const QString shown = whole ? QString() : cut_to_fit(label, text, room);
    label->setToolTip(whole ? QString() : text);
    if (shown == label->property(shown_text_property).toString())
        return;
    label->setProperty(shown_text_property, shown);
    label->update();
}

// Fits the label's text again when its width changes, and paints the cut text where the whole
// one does not fit: the label's own text stays whole, for its tooltip and for screen readers.
class Refitter : public QObject {
public:
    explicit Refitter(QLabel* label)
        : QObject(label)
        , label_(label) {
        setObjectName(QLatin1String(refitter_name));
        label->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ &&
            (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
             event->type() == QEvent::StyleChange))
            fit(label_);
        if (watched == label_ && event->type() == QEvent::Paint) {
            const QString shown = shown_text(label_);
            if (shown == label_->text())
                return false;
            QPainter painter(label_);
            label_->style()->drawItemText(
                &painter, text_room(label_), int(label_->alignment()) | Qt::TextWordWrap,
                label_->palette(), label_->isEnabled(), shown, label_->foregroundRole());
            return true;
        }
        return false;
    }

private:
    QLabel* const label_;
};

// Scrolls `bar` by whole lines of `step` pixels: a drag or a page step that stops between two
// lines goes on to the nearer one, short of the end where the end is no whole line.
void scroll_in_steps(QScrollBar* bar, int step) {
    bar->setSingleStep(step);
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar, step](int value) {
        const int snapped =
            std::min(qRound(double(value) / step) * step, bar->maximum() - bar->maximum() % step);
        if (snapped != value)
            bar->setValue(snapped);
    });
}

} // namespace

int wrapped_lines(const QLabel* label, const QString& text) {
    const QFontMetrics metrics = label->fontMetrics();
    // Each line after the first adds the line spacing, the first the font's height.
    const int height = wrapped_height(label, text_room(label).width(), text);
    return qRound(double(height + metrics.leading()) / metrics.lineSpacing());
}

int lines_height(const QLabel* label, int lines) {
    const QMargins margins = label->contentsMargins();
    return wrapped_height(label, tall, lines_sample(lines)) + margins.top() + margins.bottom() +
           2 * label->margin();
}

void keep_lines(QLabel* label, int lines) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->ensurePolished();
    label->setFixedHeight(lines_height(label, lines));
    if (!label->findChild<QObject*>(QLatin1String(refitter_name), Qt::FindDirectChildrenOnly))
        new Refitter(label);
}

void show_within(QLabel* label, const QString& text) {
    label->setText(text);
    fit(label);
}

QString shown_text(const QLabel* label) {
    const QString shown = label->property(shown_text_property).toString();
    return shown.isEmpty() ? label->text() : shown;
}

void scroll_by_lines(QScrollArea* area, QLabel* label, int lines) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->ensurePolished();
    const int frame = 2 * area->frameWidth();
    area->setFixedHeight(lines_height(label, lines) + frame);
    // The label is as tall as its text, so the last position is a whole number of lines too.
    scroll_in_steps(area->verticalScrollBar(), label->fontMetrics().lineSpacing());
}

namespace {

const char* const followed_property = "followed_to";
constexpr int log_side_margin_px = 4;

// Each line of the log, the lines of a wrapped entry among them, is this high, so that a height
// of whole lines shows whole lines wherever it is scrolled to.
int log_line_height(const QTextEdit* log) {
    return log->fontMetrics().height();
}

QTextBlockFormat log_line_format(const QTextEdit* log) {
    QTextBlockFormat format;
    format.setLineHeight(log_line_height(log), QTextBlockFormat::FixedHeight);
    return format;
}

} // namespace

void show_whole_lines(QTextEdit* log, int lines) {
    // A margin above the lines, shown only at the top of the log, would leave part of one more
    // line in view there.
    log->document()->setDocumentMargin(0);
    QTextFrameFormat frame = log->document()->rootFrame()->frameFormat();
    frame.setLeftMargin(log_side_margin_px);
    frame.setRightMargin(log_side_margin_px);
    log->document()->rootFrame()->setFrameFormat(frame);
    QTextCursor(log->document()).setBlockFormat(log_line_format(log));
    const int line = log_line_height(log);
    // The frame's contents margins, the frame included, are what stands around the lines.
    const QMargins around = log->contentsMargins();
    log->setFixedHeight(lines * line + around.top() + around.bottom());
    scroll_in_steps(log->verticalScrollBar(), line);
}

void append_line(QTextEdit* log, const QString& text) {
    QScrollBar* bar = log->verticalScrollBar();
    // Where the log was last scrolled to its newest entry, or stands at its end.
    const bool following =
        bar->value() >= bar->maximum() || bar->value() == log->property(followed_property).toInt();
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    if (!log->document()->isEmpty())
        cursor.insertBlock(log_line_format(log));
    cursor.insertText(text);
    if (!following)
        return;
    // The newest entry is in view, from its first line, where its time is, unless the operator
    // has scrolled back to read an older one: at the end where it fits, else from its start.
    QAbstractTextDocumentLayout* layout = log->document()->documentLayout();
    layout->documentSize();
    const int top = qFloor(layout->blockBoundingRect(cursor.block()).top());
    bar->setValue(std::min(bar->maximum(), top));
    log->setProperty(followed_property, bar->value());
}
