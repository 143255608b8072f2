#pragma once
// Whether every text of a window fits the room its widget gives it, with the
// window's font in the current widget style: labels, buttons, check boxes,
// group titles, combo items, and given texts in line edits and spin boxes.

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace textfit {

// QLineEdit keeps this many pixels between its contents rectangle and the
// text on either side (a constant of its own, not one of the style's).
constexpr int LINE_EDIT_TEXT_MARGIN_PX = 2;

struct Fit {
    QString widget;
    QString text;
    int need;
    int room;
};

// A widget's width minus the part that a sibling placed over its right end hides.
// The text as drawn: a mnemonic's '&' is not, "&&" is one '&'.
inline QString shownText(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

inline int visibleWidth(const QWidget *w)
{
    int right = w->width();
    for (QObject *o : w->parent()->children()) {
        auto *sibling = qobject_cast<QWidget *>(o);
        if (!sibling || sibling == w || !sibling->isVisibleTo(w->parentWidget()))
            continue;
        const QRect g = sibling->geometry();
        if (g.intersects(w->geometry()) && g.x() > w->x())
            right = qMin(right, g.x() - w->x());
    }
    return right;
}

inline int lineEditRoom(const QLineEdit *edit)
{
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    opt.features = QStyleOptionFrame::None;
    const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins m = edit->textMargins();
    return r.width() - m.left() - m.right() - 2 * LINE_EDIT_TEXT_MARGIN_PX;
}

// Every text against its room, tightest first.
// `fields`: the texts each line edit (by object name) must show; `spinMaxima`:
// the highest value of each spin box; `comboExtras`: texts a combo box gets
// at run time besides its items.
inline QList<Fit> textFits(QWidget &window, const QMap<QString, QStringList> &fields,
                           const QMap<QString, int> &maxima = {},
                           const QMap<QString, QStringList> &comboExtras = {})
{
    QList<Fit> out;
    const auto check = [&](QWidget *w, const QString &text, int need, int room) {
        out.append({w->objectName(), text, need, room});
    };

    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (w->objectName().startsWith(QLatin1String("qt_")) || !w->isVisibleTo(&window))
            continue;
        QStyle *style = w->style();
        const QFontMetrics fm(w->font());
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QRect r = label->contentsRect();
            const int hidden = label->width() - visibleWidth(label);
            check(w, label->text(), fm.horizontalAdvance(shownText(label->text())),
                  r.width() - 2 * label->margin() - qMax(0, label->indent()) - hidden);
            check(w, label->text() + " (height)", fm.height(), r.height());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
            opt.text = button->text();
            opt.rect = button->rect();
            // What the style puts left and right of a button's text: asked for
            // a wide text, so that no minimum button width comes into it.
            constexpr int WIDE_PX = 200;
            const int around =
                style->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(WIDE_PX, fm.height()), button).width()
                - WIDE_PX;
            check(w, button->text(), fm.horizontalAdvance(shownText(button->text())) + around, button->width());
            const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            check(w, button->text() + " (height)", fm.height(), contents.height());
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            opt.text = box->text();
            // Beside the indicator, where the text is drawn.
            const QRect contents = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
            check(w, box->text(), fm.horizontalAdvance(shownText(box->text())), contents.width());
            check(w, box->text() + " (height)", fm.height(), contents.height());
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.lineWidth = 1;
            opt.textAlignment = group->alignment();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect title = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
            check(w, group->title(), title.x() + fm.horizontalAdvance(shownText(group->title())), group->width());
            // The title must not run into the box's first row of widgets.
            int top = group->height();
            for (QWidget *child : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                top = qMin(top, child->y());
            check(w, group->title() + " (height)", title.y() + fm.height(), top);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            const QRect field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            items << comboExtras.value(combo->objectName());
            for (const QString &item : items)
                check(w, item, fm.horizontalAdvance(item), field.width());
            check(w, "(height)", fm.height(), field.height());
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.frame = spin->hasFrame();
            opt.subControls = QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp
                              | QStyle::SC_SpinBoxDown;
            const QRect field = style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin);
            const QString text = QString::number(maxima.value(spin->objectName(), spin->maximum()));
            check(w, text, fm.horizontalAdvance(text), field.width() - 2 * LINE_EDIT_TEXT_MARGIN_PX);
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
                continue;
            QStringList texts = fields.value(edit->objectName());
            if (texts.isEmpty())
                out.append({w->objectName(), "no sample text for this field", 1, 0});
            for (const QString &text : texts)
                check(w, text, fm.horizontalAdvance(text), lineEditRoom(edit));
            check(w, "(height)", fm.height(), edit->height() - 4);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Fit &a, const Fit &b) { return a.room - a.need < b.room - b.need; });
    return out;
}

inline QString describe(const Fit &f)
{
    return QString("%1 \"%2\": needs %3 px, has %4").arg(f.widget, f.text).arg(f.need).arg(f.room);
}

} // namespace textfit
