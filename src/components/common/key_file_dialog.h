#pragma once
// Where there is no system keyring, the database key is kept in a key file protected by a passphrase.
// This dialog asks for that passphrase: a new one twice when the key file is created, the passphrase
// when it is unlocked (with the reason when it is asked again after a wrong one).
//
// Object names: the dialog "keyFileDialog", its fields "keyFilePassphrase" and "keyFileRepeat" (only
// when creating), the message "keyFileProblem", the buttons "keyFileOk" and "keyFileCancel".
#include "utils/key_file.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class KeyFileDialogWidget : public QDialog {
    Q_OBJECT
public:
    KeyFileDialogWidget(const PassphraseRequest& request, QWidget* parent = nullptr);
    ~KeyFileDialogWidget() override;

    // The passphrase typed, once the dialog was accepted.
    QByteArray passphrase() const;

    // The window's passphrase source: asks in this dialog, modal over the active window.
    static PassphraseSource source();

    void accept() override;

private:
    void clearFields();

    PassphraseRequest::Purpose m_purpose;
    QLineEdit* m_passphrase = nullptr;
    QLineEdit* m_repeat = nullptr;
    QLabel* m_problem = nullptr;
    QByteArray m_accepted;
};
