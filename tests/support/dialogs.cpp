#include "dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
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

std::function<void(QWidget*)> answer_with_file(const QString& file_name) {
    return [file_name](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* button =
                yes ? yes : static_cast<QAbstractButton*>(box->defaultButton());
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
