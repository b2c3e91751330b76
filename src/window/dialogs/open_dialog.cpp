#include "window/dialogs/open_dialog.h"

#include <QDialog>

void open_dialog(QDialog* dialog, const QObject* context,
                 std::function<void(int result)> answered) {
    QObject::connect(dialog, &QDialog::finished, context,
                     [dialog, answered = std::move(answered)](int result) {
                         dialog->deleteLater();
                         if (answered)
                             answered(result);
                     });
    // Gone with its context too, so that no answer is left to come.
    QObject::connect(context, &QObject::destroyed, dialog, &QObject::deleteLater);
    dialog->open();
}
