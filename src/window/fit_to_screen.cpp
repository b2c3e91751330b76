#include "window/fit_to_screen.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtMath>
#include <algorithm>

namespace {

// Until the window manager has framed a window its frame is unknown; this much is kept free for
// the borders and the title bar, as QDialog guesses when it places itself. In the screen's own
// pixels: the window manager draws its frame unscaled by the program's scale factor.
constexpr int border_guess_px = 10;
constexpr int title_bar_guess_px = 40;

const char* const refitter_name = "fit_to_screen";

const QScreen* screen_opened_on(const QWidget* window) {
    if (const QWidget* parent = window->parentWidget())
        return parent->window()->screen();
    return window->screen();
}

QMargins frame_of(const QWidget* window, const QScreen* screen) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
    if (!known.isNull())
        return known;
    const qreal ratio = screen->devicePixelRatio();
    const int border = qCeil(border_guess_px / ratio);
    return QMargins(border, qCeil(title_bar_guess_px / ratio), border, border);
}

// Moves `frame` the least distance that brings it into `room` (its top left corner first
// when it is larger still).
QRect moved_into(QRect frame, const QRect& room) {
    if (frame.right() > room.right())
        frame.moveRight(room.right());
    if (frame.bottom() > room.bottom())
        frame.moveBottom(room.bottom());
    if (frame.left() < room.left())
        frame.moveLeft(room.left());
    if (frame.top() < room.top())
        frame.moveTop(room.top());
    return frame;
}

void bound(QWidget* window) {
    const QScreen* screen = screen_opened_on(window);
    if (!screen)
        return;
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    const QRect available = screen->availableGeometry();
    const QMargins frame = frame_of(window, screen);
    const QSize room = (available - frame).size();

    const bool fixed = window->minimumSize() == window->maximumSize();
    const QSize wanted = window->isVisible() || window->testAttribute(Qt::WA_Resized)
                             ? window->size()
                             : window->sizeHint().expandedTo(window->minimumSize());
    const QSize size = wanted.boundedTo(room);
    if (fixed) {
        window->setFixedSize(size);
    } else {
        // Only a minimum too large is lowered: one set by hand no longer follows the layout.
        const QSize least = window->minimumSize();
        if (least.boundedTo(room) != least)
            window->setMinimumSize(least.boundedTo(room));
        window->resize(size);
    }

    // A window not yet shown opens centred over its parent, or on its screen.
    QRect placed = window->frameGeometry();
    if (!window->isVisible()) {
        const QWidget* parent = window->parentWidget();
        const QRect over = parent ? parent->window()->frameGeometry() : available;
        placed = QRect(QPoint(), size).marginsAdded(frame);
        placed.moveCenter(over.center());
    }
    window->move(moved_into(placed, available).topLeft());
}

// Bounds the window again once it is shown, after it has sized itself, and a dialog whenever it
// sizes itself again while shown: a message box grows back to its text's height when its layout
// is redone (its default button taking the focus as the box is activated does that), which can
// come at any moment after the show. The main window is left at the size it is given.
class Refitter : public QObject {
public:
    explicit Refitter(QWidget* window)
        : QObject(window)
        , window_(window) {
        setObjectName(QLatin1String(refitter_name));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShowToParent:
            bound(window_);
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            // After the window's own handler has had its say, which an event filter runs before.
            if (watched == window_ && qobject_cast<QDialog*>(window_) && window_->isVisible() &&
                !pending_) {
                pending_ = true;
                QTimer::singleShot(0, this, [this] {
                    pending_ = false;
                    if (window_->isVisible())
                        bound(window_);
                });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* const window_;
    bool pending_ = false;
};

} // namespace

void fit_to_screen(QWidget* window) {
    bound(window);
    if (!window->findChild<QObject*>(QLatin1String(refitter_name), Qt::FindDirectChildrenOnly))
        new Refitter(window);
}

namespace {

// Grows the box to its text after its own sizing, on its show and whenever it is laid out or
// resized again while shown: a later layout (a loaded machine runs it after the show) can narrow
// the label and leave its last line cut. Only ever larger, never beyond the screen.
class FitOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::LayoutRequest: {
            auto* box = static_cast<QMessageBox*>(watched);
            if (box->isVisible() && !pending_) {
                pending_ = true;
                QTimer::singleShot(0, this, [this, box] {
                    pending_ = false;
                    if (box->isVisible())
                        grow_to_text(*box);
                });
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    static void grow_to_text(QMessageBox& box) {
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return;
        const int missing = label->heightForWidth(label->width()) - label->height();
        if (missing <= 0)
            return;
        int height = box.height() + missing;
        if (const QScreen* screen = box.screen())
            height = std::min(height, screen->availableGeometry().height());
        if (height > box.height())
            box.setFixedSize(box.width(), height);
    }

    bool pending_ = false;
};

} // namespace

void fit_message_box(QMessageBox& box) {
    // The screen's bound comes last, after the box has grown to its text: the filter installed
    // last runs first.
    fit_to_screen(&box);
    box.installEventFilter(new FitOnShow(&box));
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}
