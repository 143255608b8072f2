#pragma once
// Draws a row's activity over a progress bar while it downloads.

#include <QStyledItemDelegate>

namespace stationwindow {

class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace stationwindow
