/*
 * Asks for a passphrase in a modal dialog with two forms, chosen by the request's purpose:
 * creating adds a second field for the repeat, unlocking has one field. The main button runs the
 * check in accept(), which either shows a problem and leaves the dialog open or stores the UTF-8
 * bytes and closes. The function returned by source() ties this together: it builds a new dialog
 * for each request, waits for it and returns the bytes or a failure. Whether the passphrase opens
 * the key file is not tested here.
 */
#include "components/common/key_file_dialog.h"

#include "components/common/palette.h"
#include "utils/crypto.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLineEdit* passphraseField(QWidget* parent, const QString& objectName, const QString& name, const QString& hint)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setEchoMode(QLineEdit::Password);
    // Password echo only hides the text on screen; these hints also ask the input method not to
    // predict from it or store it.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    field->setAccessibleName(name);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(36);
    return field;
}
} // namespace

KeyFileDialogWidget::KeyFileDialogWidget(const PassphraseRequest& request, QWidget* parent)
    : QDialog(parent), m_purpose(request.purpose)
{
    const bool creating = m_purpose == PassphraseRequest::Purpose::Create;
    setObjectName(QStringLiteral("keyFileDialog"));
    setWindowTitle(creating ? QStringLiteral("创建密钥文件") : QStringLiteral("解锁密钥文件"));
    setAccessibleName(windowTitle());
    setModal(true);
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("keyFileText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setText(creating
                      ? QStringLiteral("没有可用的系统密钥库。数据库密钥（用来加密私钥等数据）可以保存在数据目录的密钥文件中，"
                                       "由你设置的口令保护：\n%1\n\n以后每次启动都要输入这个口令；忘记口令，加密数据将无法恢复。")
                            .arg(request.keyFile)
                      : QStringLiteral("数据库密钥保存在密钥文件中：\n%1\n\n请输入密钥文件的口令。").arg(request.keyFile));
    text->setAccessibleName(text->text());
    layout->addWidget(text);

    m_passphrase = passphraseField(this, QStringLiteral("keyFilePassphrase"),
                                   creating ? QStringLiteral("新口令") : QStringLiteral("口令"),
                                   creating ? QStringLiteral("新口令（至少 %1 个字符）").arg(keyfile::kMinPassphraseLength)
                                            : QStringLiteral("口令"));
    layout->addWidget(m_passphrase);
    if (creating) {
        m_repeat = passphraseField(this, QStringLiteral("keyFileRepeat"), QStringLiteral("再次输入新口令"),
                                   QStringLiteral("再次输入新口令"));
        layout->addWidget(m_repeat);
    }

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("keyFileProblem"));
    m_problem->setWordWrap(true);
    QPalette pal = m_problem->palette();
    // The leading :: is needed because inside a widget the bare name finds QWidget::palette().
    pal.setColor(QPalette::WindowText, ::palette::kDanger);
    m_problem->setPalette(pal);
    m_problem->setText(request.problem);
    m_problem->setAccessibleName(request.problem.isEmpty() ? QStringLiteral("提示") : request.problem);
    // With no problem to report the hidden label takes no room in the layout; accept() shows it
    // later if a check fails.
    m_problem->setVisible(!request.problem.isEmpty());
    layout->addWidget(m_problem);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(creating ? QStringLiteral("创建密钥文件") : QStringLiteral("解锁"),
                                         QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("keyFileOk"));
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("keyFileCancel"));
    cancel->setAccessibleName(cancel->text());
    // Goes to the override below, so a passphrase that fails the check keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &KeyFileDialogWidget::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_passphrase->setFocus();
}

KeyFileDialogWidget::~KeyFileDialogWidget()
{
    crypto::wipe(m_accepted);
    clearFields();
}

void KeyFileDialogWidget::clearFields()
{
    if (m_passphrase)
        m_passphrase->clear();
    // The repeat field exists only when creating and stays null when unlocking.
    if (m_repeat)
        m_repeat->clear();
}

QByteArray KeyFileDialogWidget::passphrase() const { return m_accepted; }

void KeyFileDialogWidget::accept()
{
    QByteArray typed = m_passphrase->text().toUtf8();
    QString problem;
    if (m_purpose == PassphraseRequest::Purpose::Create) {
        problem = keyfile::newPassphraseProblem(typed);
        // The repeat is compared only once the new passphrase itself passes, so one problem is
        // shown at a time.
        if (problem.isEmpty() && m_repeat->text() != m_passphrase->text())
            problem = QStringLiteral("两次输入的口令不一致");
    } else if (typed.isEmpty()) {
        problem = QStringLiteral("请输入口令");
    }
    if (!problem.isEmpty()) {
        crypto::wipe(typed);
        m_problem->setText(problem);
        m_problem->setAccessibleName(problem);
        m_problem->setVisible(true);
        // The first field keeps its text, so after a mistyped repeat only the repeat has to be
        // entered again.
        if (m_repeat)
            m_repeat->clear();
        m_passphrase->setFocus();
        return;
    }
    // The bytes are kept before the fields are emptied, since passphrase() returns this member and
    // does not read the fields.
    m_accepted = typed;
    clearFields();
    QDialog::accept();
}

PassphraseSource KeyFileDialogWidget::source()
{
    return [](const PassphraseRequest& request) -> Result<QByteArray> {
        QWidget* parent = QApplication::activeWindow();
        KeyFileDialogWidget dialog(request, parent);
        // exec() waits for the answer; the cancel button, Escape and closing the window all come
        // back as the same cancelled failure, never as an empty passphrase.
        if (dialog.exec() != QDialog::Accepted)
            return Result<QByteArray>::fail(keyfile::kPassphraseCancelled);
        return Result<QByteArray>::ok(dialog.passphrase());
    };
}
