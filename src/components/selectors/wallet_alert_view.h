#pragma once
// The drop-down checklist of a wallet picker: a layer over the whole window with a white panel just
// below the picker's field (10 under its lower edge, aligned with its left edge). The header shows
// "已选择", the number chosen, "钱包地址" and (not in one-wallet mode) "全选" / "取消全选"; below it one
// row per wallet with its tick picture. A tap anywhere in the layer that hits neither a row nor the
// select-all text closes it. The wallet list is read once, at opening.
#include "utils/entity.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QListView;
class WalletPicker;

class WalletAlertModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { ChosenRole = Qt::UserRole + 1 };
    WalletAlertModel(QList<Wallet> all, bool accountRows, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Wallet& wallet(int row) const { return m_all[row]; }
    const QList<Wallet>& wallets() const { return m_all; }
    bool isChosen(int row) const;
    void setChosen(const QList<Wallet>& chosen);

private:
    QList<Wallet> m_all;
    QSet<QString> m_chosen;
    bool m_accountRows;
};

class WalletAlertView : public QWidget {
    Q_OBJECT
public:
    WalletAlertView(WalletPicker* picker, QWidget* window);

    QListView* list() const { return m_list; }
    QWidget* panel() const { return m_panel; }
    QLabel* selectAllLabel() const { return m_selectAll; }
    WalletAlertModel* model() const { return m_model; }
    QRect rowRect(int row) const; // in the layer's coordinates

    // The same as tapping a row or the select-all text.
    void tapRow(int row);
    void tapSelectAll();
    void close();

protected:
    void closeEvent(QCloseEvent* e) override; // Escape closes it too
    void mousePressEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void place();

    QPointer<WalletPicker> m_picker;
    WalletAlertModel* m_model;
    QWidget* m_panel;
    QLabel* m_count;
    QLabel* m_selectAll = nullptr;
    QListView* m_list;
    bool m_allUsed = false; // "全选" was used in this opening: it reads "取消全选"
};
