#pragma once
// The Task page's offer to run what a cut-off batch left: the rows that never started, were
// interrupted or failed (never a row whose transaction succeeded or is still unconfirmed). "继续执行剩余任务"
// makes those rows again in their list and starts them as one start; "忽略" drops the offer. Shown only
// when the journal holds such a batch.
#include <QWidget>

class ProviderContainer;
class RunJournal;
class QLabel;
class CommonButton;

class ResumeBatchNotice : public QWidget {
    Q_OBJECT
public:
    // nullptr when there is nothing to offer.
    static ResumeBatchNotice* makeIfNeeded(ProviderContainer* ref, RunJournal& journal, QWidget* parent);

    ResumeBatchNotice(ProviderContainer* ref, RunJournal& journal, QWidget* parent = nullptr);

    // How many rows the offer would run.
    int leftCount() const { return m_left; }
    QString text() const;
    CommonButton* resumeButton() const { return m_resume; }
    CommonButton* dismissButton() const { return m_dismiss; }

    // Runs the rows left; returns how many were started.
    int resume();
    void dismiss();

    static inline const QString kResume = QStringLiteral("继续执行剩余任务");
    static inline const QString kDismiss = QStringLiteral("忽略");

private:
    void refresh();

    ProviderContainer* m_ref;
    RunJournal& m_journal;
    QLabel* m_text;
    CommonButton* m_resume;
    CommonButton* m_dismiss;
    int m_left = 0;
};
