/*
 * Stands in as the installed Interaction while the object lives, so code that asks the user gets
 * scripted answers with no window. The question calls build on one another: the plain one records
 * the entry and picks the answer, and the richer ones then add their detail to the last entry.
 */
#pragma once
// Answers the tool's message boxes in tests and remembers what was shown.

#include "desktop/interaction.h"

#include <QList>
#include <QString>
#include <functional>

class FakeInteraction : public Interaction {
public:
    struct Shown {
        QString kind; // "critical", "information", "question"
        QString title;
        QString text;
        bool hadParent;
        QString informative{};  // the facts under a question
        bool defaultNo = false; // Return answers No
    };
    QList<Shown> shown;
    QList<QString> opened;
    // Answers every kind of question. It is read after whileAsking returns, so that hook can still
    // change the answer.
    bool answerYes = true;
    bool openSucceeds = true;
    // Runs while a question is "open", as the user takes their time.
    std::function<void()> whileAsking;

    // The destructor installs null, not whatever was installed before, so lifetimes of two fakes
    // must not overlap.
    FakeInteraction() { Interaction::install(this); }
    ~FakeInteraction() override { Interaction::install(nullptr); }

    void critical(QWidget *parent, const QString &title, const QString &text) override
    {
        shown.append({QStringLiteral("critical"), title, text, parent != nullptr});
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        shown.append({QStringLiteral("information"), title, text, parent != nullptr});
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        // Recorded before the hook runs, so whileAsking already finds this question in the list,
        // with defaultNo and informative still at their defaults.
        shown.append({QStringLiteral("question"), title, text, parent != nullptr});
        if (whileAsking)
            whileAsking();
        return answerYes;
    }
    bool questionDefaultNo(QWidget *parent, const QString &title, const QString &text) override
    {
        const bool yes = question(parent, title, text);
        shown.last().defaultNo = true;
        return yes;
    }
    bool questionWithFacts(QWidget *parent, const QString &title, const QString &text, const QString &informative) override
    {
        const bool yes = questionDefaultNo(parent, title, text);
        shown.last().informative = informative;
        return yes;
    }
    bool openFile(const QString &path) override
    {
        opened.append(path);
        return openSucceeds;
    }
    QString lastText() const { return shown.isEmpty() ? QString() : shown.last().text; }
};
