#include "dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> answer)
    : answer_(std::move(answer)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
    timer_.start();
}

void ModalWatcher::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog made later may reuse the address of one already answered, so mark the widget.
    if (!modal || !modal->isVisible() || modal->property("answered_by_test").toBool())
        return;
    // A save's progress shows only when the save is slow (a loaded machine): the operator waits
    // for it rather than answering it, and closing it would cancel the save.
    if (qobject_cast<QProgressDialog*>(modal))
        return;
    modal->setProperty("answered_by_test", true);
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        seen_ << QStringLiteral("QMessageBox|%1|%2").arg(box->windowTitle(), box->text());
    else if (auto* dialog = qobject_cast<QFileDialog*>(modal))
        seen_ << QStringLiteral("QFileDialog|%1|%2")
                     .arg(dialog->windowTitle(), dialog->nameFilters().join(QLatin1Char(';')));
    else
        seen_ << QStringLiteral("%1|%2").arg(modal->metaObject()->className(),
                                             modal->windowTitle());
    answer_(modal);
}

std::function<void(QWidget*)> answer_with_file(const QString& file_name,
                                               QMessageBox::StandardButton unsaved) {
    return [file_name, unsaved](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* discard = box->button(unsaved);
            QAbstractButton* button = yes ? yes
                                      : discard
                                          ? discard
                                          : static_cast<QAbstractButton*>(box->defaultButton());
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (button)
                button->click();
            else
                box->close();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (file_name.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(file_name);
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides accept()
            }
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            other->reject();
        }
    };
}

std::function<void(QWidget*)> answer_in_turn(QStringList names,
                                             QMessageBox::StandardButton unsaved) {
    return [names, unsaved](QWidget* modal) mutable {
        QString name;
        if (qobject_cast<QFileDialog*>(modal) && !names.isEmpty())
            name = names.takeFirst();
        QTimer::singleShot(0, modal, [modal, name, unsaved] {
            // A file dialog leaves its name field alone while the field has the focus.
            if (auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->clearFocus();
            answer_with_file(name, unsaved)(modal);
        });
    };
}

std::function<void(QWidget*)> SlowOperator::answer() {
    return [this](QWidget* modal) {
        on_shown();
        QString name;
        if (qobject_cast<QFileDialog*>(modal) && !names.isEmpty())
            name = names.takeFirst();
        QTimer::singleShot(hold_ms, modal, [this, modal, name] {
            on_answer();
            // A file dialog leaves its name field alone while the field has the focus.
            if (auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->clearFocus();
            answer_with_file(name, unsaved)(modal);
        });
    };
}
