#pragma once
// The Setting page's per-wallet proxy section: the option "按钱包代理" (stored at once; the next request
// follows it) and the address "检查代理" asks through each proxy. The field is stored when it loses focus
// or Enter is pressed; an empty field restores the default; an address that is not http(s) is refused.
#include <QWidget>

class CommonInput;
class QLabel;

class WalletProxySettingsView : public QWidget {
    Q_OBJECT
public:
    explicit WalletProxySettingsView(QWidget* parent = nullptr);

    QWidget* option() const { return m_option; }
    CommonInput* checkUrlField() const { return m_checkUrl; }
    // What pressing the option does: turns the preference on or off.
    void toggle();
    // What leaving the check-address field does.
    void commitCheckUrl();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _redraw();

    QWidget* m_option = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    CommonInput* m_checkUrl = nullptr;
};
