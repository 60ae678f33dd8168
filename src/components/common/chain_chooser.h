#pragma once
// A box showing the chosen chain's name and a down arrow; a click opens a menu (at least 210 wide,
// items 48 high with a check box that is checked for the chosen chain) of the chain names.
#include <QStringList>
#include <QWidget>
#include <functional>

class QMenu;

class ChainChooser : public QWidget {
    Q_OBJECT
public:
    ChainChooser(const QStringList& names, const QString& current, QWidget* parent = nullptr);

    QString current() const { return m_current; }
    QStringList names() const { return m_names; }
    void setCurrent(const QString& name);
    // Opens the menu under the box (tests find it as the active popup).
    QMenu* openMenu();

    // The check box pictures: "un-checkbox.svg" is the checked look, "on-checkbox.svg" the unchecked one.
    static QString checkboxIcon(bool checked);

signals:
    void chosen(const QString& name);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QStringList m_names;
    QString m_current;
};
