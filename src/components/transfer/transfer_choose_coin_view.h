#pragma once
// The token chooser of the transfer forms: "选择代币" with its hint, "当前所属链：" and the current chain,
// and a field (hint "请选择代币") with a drop-down of the built-in chains at its right end.
// It reports (chain, token text) to its form: at creation the first chain and its gas-token symbol
// (also put in the field), when a chain is chosen that chain and its symbol, and on every edit of the
// field the current chain and the field's text.
#include <QWidget>
#include <functional>

class ProviderContainer;
class CommonInput;
class QLabel;
class QToolButton;

class TransferChooseCoinView : public QWidget {
    Q_OBJECT
public:
    using ReportFn = std::function<void(const QString& chain, const QString& token)>;
    TransferChooseCoinView(ProviderContainer* ref, ReportFn onReport, QWidget* parent = nullptr);

    QString currentChain() const { return m_chain; }
    CommonInput* field() const { return m_field; }
    QToolButton* arrow() const { return m_arrow; }
    // The same as picking the chain in the drop-down.
    void chooseChain(const QString& name);
    // Opens the drop-down of chain names (rows "choiceItem_<name>").
    QWidget* openMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    ProviderContainer* m_ref;
    ReportFn m_onReport;
    QString m_chain;
    CommonInput* m_field;
    QLabel* m_chainLabel;
    QToolButton* m_arrow;
};
