#pragma once
// The Setting page's batch-report section: a Telegram bot (token, masked, and chat id) and/or a
// webhook address (masked: such addresses often carry a token), where the report of every finished
// batch is sent (BatchReporter). "发送测试消息" sends a test message with what the fields hold now;
// "保存报告设置" stores them (the token and the address encrypted). All fields empty: no reports.
// The stored values are read when the section is first shown.
//
// Object names: "batchReportSettings"; fields "reportTelegramToken", "reportTelegramChat",
// "reportWebhook"; buttons "reportTestButton", "reportSaveButton".
#include <QWidget>

class CommonButton;
class CommonInput;
struct BatchReportSettings;

class BatchReportSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit BatchReportSettingsView(QWidget* parent = nullptr);

    void save();
    void sendTest();

protected:
    void showEvent(QShowEvent* e) override;

private:
    BatchReportSettings fields() const;
    void load();

    CommonInput* m_token = nullptr;
    CommonInput* m_chat = nullptr;
    CommonInput* m_webhook = nullptr;
    CommonButton* m_test = nullptr;
    CommonButton* m_save = nullptr;
    bool m_loaded = false;
};
