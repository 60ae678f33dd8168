#pragma once
// A 1-pixel horizontal separator in a very faint light grey, inset left and right.
#include <QWidget>

class Line : public QWidget {
    Q_OBJECT
public:
    explicit Line(int left = 0, int right = 0, QWidget* parent = nullptr);
    static QColor color();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_left;
    int m_right;
};
