// SPDX-License-Identifier: GPL-2.0-or-later
// The floor of the start-up figures: what any Qt program with the credential
// prompt's kinds of controls pays before its first paint. A frameless window
// of the program's size with two labels, two line edits and a button, linked
// with Qt Network and holding its access manager, as the program does; the
// same first-paint hook.
#include "app/firstpaint.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QNetworkAccessManager network;
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(355, 210);
    auto* title = new QLabel(QStringLiteral("Identification"), &window);
    title->setGeometry(32, 27, 128, 13);
    auto* message = new QLabel(QStringLiteral("Saisissez votre identifiant et votre mot de passe."), &window);
    message->setGeometry(32, 47, 130, 26);
    message->setWordWrap(true);
    auto* loginLabel = new QLabel(QStringLiteral("Login :"), &window);
    loginLabel->move(32, 99);
    auto* passLabel = new QLabel(QStringLiteral("Pass :"), &window);
    passLabel->move(34, 123);
    auto* login = new QLineEdit(&window);
    login->setGeometry(72, 96, 89, 21);
    auto* pass = new QLineEdit(&window);
    pass->setGeometry(72, 120, 89, 21);
    pass->setEchoMode(QLineEdit::Password);
    auto* ok = new QPushButton(QStringLiteral("OK"), &window);
    ok->setGeometry(48, 168, 75, 25);
    loginLabel->setBuddy(login);
    passLabel->setBuddy(pass);
    FirstPaint::announce(window);
    window.show();
    return app.exec();
}
