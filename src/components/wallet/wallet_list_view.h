#pragma once
// The wallet list panel: header (select-all box, 序号, 钱包名字, 钱包地址, 网络, 余额, 操作), the rows of the
// shown wallets (model/view, one painted row per wallet), "暂无数据" when none, and the four result
// banners.
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class ProviderContainer;
class WalletListModel;
class QLabel;
class QStackedWidget;
class QTimer;
class QElapsedTimer;
class QVBoxLayout;

// Column geometry shared by the header and the rows.
struct WalletColumns {
    QRect tick, serial, name, address, network, balance, actions, transfer, remove;
    static WalletColumns of(const QRect& row);
};

class WalletRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    WalletRowDelegate(ProviderContainer* ref, QObject* parent);
    static constexpr int kRowHeight = 56;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {600, kRowHeight}; }
    void setSpinAngle(int a) { m_angle = a; }
    // Over the balance or network: the exact balance (WalletListModel::BalanceTipRole).
    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    ProviderContainer* m_ref;
    int m_angle = 0;
};

class QMenu;

class WalletRowsView : public QListView {
    Q_OBJECT
public:
    WalletRowsView(ProviderContainer* ref, WalletListModel* model, QWidget* parent);
    WalletListModel* walletModel() const { return m_model; }
    // Where a row's controls are on screen (viewport coordinates), for the row's actions and for tests.
    WalletColumns columnsOf(int row) const;

    // What the row's "转账" does (the page's transfer guard and dialog).
    std::function<void()> onTransfer;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    // Copy of the row's name and address; the full text of an elided name or address as its tip.
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool viewportEvent(QEvent* e) override;

public:
    // The copy menu of a row (not shown when popup is false: tests).
    QMenu* rowMenu(int row, QPoint globalPos, bool popup = true);

private:
    ProviderContainer* m_ref;
    WalletListModel* m_model;
    WalletRowDelegate* m_delegate;
    QTimer* m_spin;
};

class ResultBanner : public QWidget {
    Q_OBJECT
public:
    ResultBanner(const QString& what, std::function<void()> onClose, QWidget* parent); // what: what closing it does
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* m_text;
};

class WalletListView : public QWidget {
    Q_OBJECT
public:
    explicit WalletListView(ProviderContainer* ref, QWidget* parent = nullptr);

    WalletRowsView* rows() const { return m_rows; }
    ResultBanner* balanceBanner() const { return m_balanceBanner; }
    ResultBanner* okxBanner() const { return m_okxBanner; }
    ResultBanner* bnBanner() const { return m_bnBanner; }
    ResultBanner* transferBanner() const { return m_transferBanner; }
    bool showsEmptyText() const;

    // "yyyy-MM-dd HH:mm:ss" of now; replaceable for stable pictures and tests.
    static std::function<QString()>& clock();

    void redrawBanners();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The parts of the panel, top to bottom.
    void _buildHeader(QVBoxLayout* col);
    void _buildBody(QVBoxLayout* col);
    void _buildBanners(QVBoxLayout* col);
    void _connectState();

    void _redrawHeader();

    ProviderContainer* m_ref;
    QWidget* m_header;
    QLabel* m_headerTick;
    WalletRowsView* m_rows;
    QStackedWidget* m_body;
    ResultBanner* m_balanceBanner;
    ResultBanner* m_okxBanner;
    ResultBanner* m_bnBanner;
    ResultBanner* m_transferBanner;
};
