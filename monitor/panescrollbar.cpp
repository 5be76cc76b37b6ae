#include "panescrollbar.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <algorithm>

TPaneScrollBar::TPaneScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    // A style sheet paints through its own style; a style the factory cannot make again is
    // left as it is.
    if (!qApp->styleSheet().isEmpty()) return;
    if (QStyle* base = QStyleFactory::create(QApplication::style()->name())) {
        auto* banded = new TBandedScrollBarStyle(base);
        banded->setParent(this);
        setStyle(banded);
    }
}

void TBandedScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                               QPainter* painter, const QWidget* widget) const {
    const QRect area = option->rect;
    // Bands are device rows: under a scale (a high-density screen) they would not bound the
    // fills. A transient scroll bar is drawn over the view, not over a groove of its own.
    if (control != CC_ScrollBar || area.height() <= kBandRows ||
        painter->deviceTransform().type() > QTransform::TxTranslate ||
        styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn whole into an image of its own rows, which bounds every fill even
    // where the style sets a clip of its own. The groove covers the bar with opaque colours,
    // so the band's pixels do not depend on what lies beneath the bar.
    QImage band(area.width(), kBandRows, QImage::Format_RGB32);
    for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
        const int rows = std::min(kBandRows, area.bottom() + 1 - top);
        {
            QPainter bandPainter(&band);
            bandPainter.setRenderHints(painter->renderHints());
            bandPainter.translate(-area.left(), -top);
            QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        }
        painter->drawImage(QPoint(area.left(), top), band, QRect(0, 0, area.width(), rows));
    }
}
