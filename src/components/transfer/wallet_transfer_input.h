#pragma once
// The amount field of the transfer forms (hint "请输入转账数量") with "MAX" at its right, which sets the
// text to "100%" and reports it. Every edit is reported with the whole text.
#include <QWidget>
#include <functional>

class CommonInput;
class QPushButton;

class WalletTransferInput : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QString& text)>;
    explicit WalletTransferInput(ChangeFn onChanged, QWidget* parent = nullptr);
    CommonInput* field() const { return m_field; }
    QPushButton* maxButton() const { return m_max; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    CommonInput* m_field;
    QPushButton* m_max;
    ChangeFn m_onChanged;
};
