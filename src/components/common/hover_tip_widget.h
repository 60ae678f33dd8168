#pragma once
// An icon that shows a tip box above itself while the pointer is over it: white 12 px text on a dark
// rounded box of the given width, with a small pointer square turned 45 degrees under its left part.
#include <QPointer>
#include <QWidget>

class HoverTip;

class HoverTipWidget : public QWidget {
    Q_OBJECT
public:
    HoverTipWidget(const QString& icon, const QString& tip, int tipWidth, QWidget* parent = nullptr);
    ~HoverTipWidget() override;

    QString tipText() const { return m_tip; }
    bool isTipVisible() const;
    // The tip box while it exists (tests, screenshots).
    QWidget* tipBox() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void showTip();
    void hideTip();

    QString m_icon;
    QString m_tip;
    int m_tipWidth;
    bool m_hovered = false;
    QPointer<HoverTip> m_box;
};
