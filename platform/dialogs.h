// SPDX-License-Identifier: GPL-2.0-or-later
// Message boxes and beeps.
//
// The tool tells the user things through small modal boxes with an OK button
// ("Warning" or "Information" in the title, as the platform names them), an
// error box titled with the application title, and one Yes/No question that
// has no owner window. Every box is written to the trace as it is shown.
//
// QtDialogs shows real boxes; RecordingDialogs records them for tests, since a
// real modal box would block a test.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace dialogs {

enum class Beep { Plain, Information, Error };
enum class Icon { Warning, Information, Error, Question };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    void beep(Beep kind) { doBeep(kind); }
    void warning(const QString& text);
    void information(const QString& text);
    void error(const QString& text);
    // The application-wide error handler: an error that left an event handler
    // is traced and shown in the error box, with a full stop added when its
    // last character sorts after '.' (so not after "!" or ")").
    void applicationError(const QString& message);
    // A Yes/No box with the information icon that belongs to no window, so the
    // main window stays usable while it is open. The answer comes later.
    void askYesNo(const QString& caption, const QString& text, std::function<void(bool yes)> answered);

    // Title of the error box.
    void setApplicationTitle(const QString& title) { appTitle_ = title; }
    const QString& applicationTitle() const { return appTitle_; }

protected:
    virtual void doBeep(Beep kind) = 0;
    virtual void doShow(Icon icon, const QString& title, const QString& text) = 0;
    virtual void doAsk(const QString& caption, const QString& text, std::function<void(bool)> answered) = 0;

private:
    QString appTitle_;
};

class QtDialogs final : public Dialogs {
protected:
    void doBeep(Beep kind) override;
    void doShow(Icon icon, const QString& title, const QString& text) override;
    void doAsk(const QString& caption, const QString& text, std::function<void(bool)> answered) override;
};

class RecordingDialogs final : public Dialogs {
public:
    struct Box {
        Icon icon;
        QString title;
        QString text;
    };
    std::vector<Beep> beeps;
    std::vector<Box> boxes;
    bool nextAnswer = false; // the answer given to the next question

protected:
    void doBeep(Beep kind) override { beeps.push_back(kind); }
    void doShow(Icon icon, const QString& title, const QString& text) override {
        boxes.push_back({icon, title, text});
    }
    void doAsk(const QString& caption, const QString& text, std::function<void(bool)> answered) override {
        boxes.push_back({Icon::Question, caption, text});
        answered(nextAnswer);
    }
};

// The application title: the executable's file name up to its first full stop,
// every letter after the first in lower case ("PakVista.exe" -> "Pakvista").
QString applicationTitle(const QString& executableFileName);

} // namespace dialogs
