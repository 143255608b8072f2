/*
 * Shows modal message boxes and opens files through the desktop, behind a replaceable instance.
 * Callers reach it through current(), which returns the installed replacement or, without one, the
 * built-in object. Each box blocks in exec() until it is answered.
 */
#include "interaction.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {
class DesktopInteraction : public Interaction {
public:
    void critical(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        // Only the Yes button gives true; closing the box another way counts as No.
        return box.exec() == QMessageBox::Yes;
    }
    bool questionDefaultNo(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        // Return on an untouched box answers No, so Yes takes a deliberate choice.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    bool questionWithFacts(QWidget *parent, const QString &title, const QString &text, const QString &informative) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setInformativeText(informative);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    bool openFile(const QString &path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

DesktopInteraction desktop;
// Not owned: a replacement must outlive its use, or be removed with install(nullptr) before it is
// destroyed.
Interaction *installed = nullptr;
} // namespace

Interaction &Interaction::current() { return installed ? *installed : desktop; }

void Interaction::install(Interaction *replacement) { installed = replacement; }
