#pragma once
// Everything that waits for the user or hands work to the desktop goes through
// here, so tests can answer message boxes and nothing opens an editor.

#include <QString>

class QWidget;

class Interaction {
public:
    virtual ~Interaction() = default;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // Yes/No question; true only for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    // A Yes/No question whose Yes cannot be taken back (erasing, stopping
    // downloads): No is the default button, so that Return does no harm.
    virtual bool questionDefaultNo(QWidget *parent, const QString &title, const QString &text)
    {
        return question(parent, title, text);
    }
    // questionDefaultNo with `informative` under the question: the facts
    // the answer rests on.
    virtual bool questionWithFacts(QWidget *parent, const QString &title, const QString &text, const QString &informative)
    {
        (void)informative;
        return questionDefaultNo(parent, title, text);
    }
    // Opens a file with the desktop's default application; false when none could.
    virtual bool openFile(const QString &path) = 0;

    // The process-wide instance: modal QMessageBoxes and QDesktopServices
    // unless a test has installed its own.
    static Interaction &current();
    static void install(Interaction *replacement); // nullptr restores the default
};
