#pragma once
// A 128 x 42 choice box: accent blue with a white title when selected, panel colour with a grey title
// otherwise; a tap anywhere in the box runs the action.
#include <QWidget>
#include <functional>

class ChoiceItem : public QWidget {
    Q_OBJECT
public:
    ChoiceItem(const QString& title, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString m_title;
    bool m_selected;
};
