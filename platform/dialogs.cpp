// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/dialogs.h"

#include "platform/trace.h"

#include <QApplication>
#include <QMessageBox>

namespace dialogs {

void Dialogs::warning(const QString& text) {
    // Traced before showing, because QtDialogs::doShow() returns only once the user closes the
    // box; an event written afterwards would follow those of anything done meanwhile.
    trace::event("box", {QStringLiteral("Warning"), text});
    doShow(Icon::Warning, QStringLiteral("Warning"), text);
}

void Dialogs::information(const QString& text) {
    trace::event("box", {QStringLiteral("Information"), text});
    doShow(Icon::Information, QStringLiteral("Information"), text);
}

void Dialogs::error(const QString& text) {
    trace::event("box", {appTitle_, text});
    doShow(Icon::Error, appTitle_, text);
}

void Dialogs::applicationError(const QString& message) {
    trace::event("error", {message});
    QString text = message;
    // back() needs a non-empty string. "Code 5" becomes "Code 5." because '5' sorts after '.',
    // while "Done." stays as it is. The trace entry above keeps the message unaltered, and error()
    // adds its own "box" entry.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    error(text);
}

void Dialogs::askYesNo(const QString& caption, const QString& text, std::function<void(bool)> answered) {
    trace::event("box", {caption, text});
    doAsk(caption, text, std::move(answered));
}

void QtDialogs::doBeep(Beep) {
    // One bell for every kind: the desktop has no separate system sounds to pick.
    QApplication::beep();
}

void QtDialogs::doShow(Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon == Icon::Warning       ? QMessageBox::Warning
                    : icon == Icon::Information ? QMessageBox::Information
                                                : QMessageBox::Critical,
                    title, text, QMessageBox::Ok);
    box.exec();
}

void QtDialogs::doAsk(const QString& caption, const QString& text, std::function<void(bool)> answered) {
    // show() returns at once, so the box has to outlive this method: it sits on the heap and
    // deletes itself when closed. Whatever the callback refers to must live until then too.
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, answered = std::move(answered)](int) {
                         // Only the Yes button counts as true; closing the box another way answers
                         // false.
                         answered(box->clickedButton() == box->button(QMessageBox::Yes));
                     });
    box->show();
}

QString applicationTitle(const QString& executableFileName) {
    // With no full stop indexOf() gives -1, and left() then keeps the whole name. "TOOL.X.EXE"
    // becomes "Tool".
    QString name = executableFileName.left(executableFileName.indexOf(QLatin1Char('.')));
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

} // namespace dialogs
