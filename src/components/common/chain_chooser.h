#pragma once
// A box showing the chosen chain's name and a down arrow; a click (or Enter / Space) opens a menu (at
// least 210 wide, items 48 high with a check box that is checked for the chosen chain) of the chain names.
// Assistive tools see a button named by the caption given to it and the chosen chain.
#include <QStringList>
#include <QAbstractButton>
#include <functional>

class QMenu;

class ChainChooser : public QAbstractButton {
    Q_OBJECT
public:
    ChainChooser(const QStringList& names, const QString& current, QWidget* parent = nullptr);

    QString current() const { return m_current; }
    QStringList names() const { return m_names; }
    void setCurrent(const QString& name);
    // What the choice is for (for example "RPC"): part of the accessible name.
    void setCaption(const QString& caption);
    // Opens the menu under the box (tests find it as the active popup).
    QMenu* openMenu();

    // The check box pictures: "un-checkbox.svg" is the checked look, "on-checkbox.svg" the unchecked one.
    static QString checkboxIcon(bool checked);

signals:
    void chosen(const QString& name);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList m_names;
    QString m_current;
    QString m_caption;
    void _rename();
};
