/*
 * Builds a small settings form for batch reports and connects it to the database and to
 * BatchReporter. The first show fills the inputs from the stored settings; after that the inputs
 * are the working copy. Saving and testing both take their values from fields(), so they treat the
 * same typed text alike. m_loaded decides whether a show may still overwrite the inputs, and both
 * load and save set it.
 */
#include "components/report/batch_report_settings_view.h"

#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/style_roles.h"
#include "provider/batch_report.h"
#include "utils/database.h"
#include "utils/notices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Puts a caption above the input and returns the box that now owns both. The label also becomes
// the accessible name, since the caption is a separate widget that assistive tools would not tie
// to the input by themselves.
QWidget* field(const QString& label, CommonInput* input, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* caption = new QLabel(label, box);
    style_role::set(caption, style_role::kSectionTitle);
    col->addWidget(caption);
    input->setParent(box);
    input->setAccessibleName(label);
    col->addWidget(input);
    return box;
}
} // namespace

BatchReportSettingsView::BatchReportSettingsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("batchReportSettings"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("批次报告"), this);
    style_role::set(title, style_role::kSectionTitle);
    col->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("每批任务、转账或提现结束时，把结果（成功、失败、未确认的数量和失败的钱包）"
                                           "发送到 Telegram 或 Webhook；留空则不发送"), this);
    hint->setWordWrap(true);
    style_role::set(hint, style_role::kCaption);
    col->addWidget(hint);

    m_token = new CommonInput(QStringLiteral("Enter Bot Token"), {}, CommonInput::Kind::masked, this);
    m_token->setObjectName(QStringLiteral("reportTelegramToken"));
    m_chat = new CommonInput(QStringLiteral("Enter Chat ID"), {}, CommonInput::Kind::text, this);
    m_chat->setObjectName(QStringLiteral("reportTelegramChat"));
    m_webhook = new CommonInput(QStringLiteral("Enter Webhook URL"), {}, CommonInput::Kind::masked, this);
    m_webhook->setObjectName(QStringLiteral("reportWebhook"));

    auto* row = new QHBoxLayout;
    row->setSpacing(32);
    // Equal stretch factors split each row in half around the 32 gap, so the two rows line up: at
    // a width of 832 each half gets 400, as long as the minimum widths allow it.
    row->addWidget(field(QStringLiteral("Telegram Bot Token"), m_token, this), 1);
    row->addWidget(field(QStringLiteral("Telegram Chat ID"), m_chat, this), 1);
    col->addLayout(row);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(32);
    row2->addWidget(field(QStringLiteral("Webhook URL"), m_webhook, this), 1);
    auto* buttons = new QWidget(this);
    auto* b = new QHBoxLayout(buttons);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(12);
    b->addStretch(1);
    // The lambdas capture a bare this; the buttons are descendants of the view and are destroyed
    // with it, so a click cannot reach a view that is gone.
    m_test = new CommonButton(QStringLiteral("发送测试消息"), [this] { sendTest(); }, {.width = 150}, buttons);
    m_test->setObjectName(QStringLiteral("reportTestButton"));
    m_save = new CommonButton(QStringLiteral("保存报告设置"), [this] { save(); }, {.width = 150}, buttons);
    m_save->setObjectName(QStringLiteral("reportSaveButton"));
    b->addWidget(m_test);
    b->addWidget(m_save);
    // Bottom alignment puts the buttons level with the webhook input instead of its caption.
    row2->addWidget(buttons, 1, Qt::AlignBottom);
    col->addLayout(row2);
}

// Qt sends a show event each time the view appears, so without the flag, coming back to the page
// would replace unsaved typing with the stored values.
void BatchReportSettingsView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!m_loaded)
        load();
}

void BatchReportSettingsView::load()
{
    // Set before the read, so a failed read is reported once and not tried again at the next show;
    // the inputs then keep what they hold.
    m_loaded = true;
    auto stored = BatchReportSettings::load(DatabaseHelper::instance());
    if (!stored) {
        Notices::console(QStringLiteral("batch report: the report settings cannot be read: ") + stored.error());
        return;
    }
    m_token->showText(stored->telegramToken);
    m_chat->showText(stored->telegramChatId);
    m_webhook->showText(stored->webhookUrl);
}

// Trimming removes blanks or line ends that come along with pasted text, and turns an input
// holding only blanks into an empty one.
BatchReportSettings BatchReportSettingsView::fields() const
{
    BatchReportSettings s;
    s.telegramToken = m_token->text().trimmed();
    s.telegramChatId = m_chat->text().trimmed();
    s.webhookUrl = m_webhook->text().trimmed();
    return s;
}

void BatchReportSettingsView::save()
{
    // Also covers a save before the first show, which would otherwise load over the inputs later.
    // It is set even if the save below fails, so the typed values remain for another try.
    m_loaded = true; // what is typed now is what counts
    if (auto r = fields().save(DatabaseHelper::instance()); !r) {
        showToast(r.error());
        return;
    }
    showToast(QStringLiteral("保存成功"));
}

void BatchReportSettingsView::sendTest()
{
    // The result can arrive after the view has been destroyed; the guarded pointer then skips the
    // button, while the toast is still shown.
    QPointer<BatchReportSettingsView> self(this);
    // Disabled before the call, so that a callback run from inside sendTest still has the last
    // word and the button does not stay disabled. Until the result arrives, a second test cannot
    // be started from the button.
    m_test->setEnabled(false);
    BatchReporter::instance().sendTest(fields(), [self](bool ok, const QString& result) {
        if (self)
            self->m_test->setEnabled(true);
        showToast(ok ? QStringLiteral("测试消息已发送（%1）").arg(result)
                     : QStringLiteral("测试消息发送失败：%1").arg(result));
    });
}
