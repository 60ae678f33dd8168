#pragma once
// A 128 x 42 choice box: accent blue with a white title when selected, panel colour with a grey title
// otherwise; a tap anywhere in the box (or Enter / Space while it has the focus) runs the action.
// Assistive tools see a check box named by the title, checked while selected.
#include <QAbstractButton>
#include <functional>

class ChoiceItem : public QAbstractButton {
    Q_OBJECT
public:
    ChoiceItem(const QString& title, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent*) override;
    // The selection is the screen's to set: a tap only runs the action.
    void nextCheckState() override {}

private:
    QString m_title;
    bool m_selected;
};
