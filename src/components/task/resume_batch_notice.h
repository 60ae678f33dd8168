#pragma once
// The Task page's one banner about a batch the end of the program cut off (killed, or the machine went
// down; never when the user stopped the jobs). With rows still to do (never started, interrupted or
// failed; never a row whose transaction succeeded or is still unconfirmed) it offers them:
// "继续执行剩余任务" makes those rows again in their list and starts them as one start; "忽略" drops the
// offer. Without such rows it only says how many runs were cut off (see the History view), and "忽略"
// closes it. Shown only when the journal holds something to say.
#include <QWidget>

class ProviderContainer;
class RunJournal;
class QLabel;
class CommonButton;

class ResumeBatchNotice : public QWidget {
    Q_OBJECT
public:
    // nullptr when there is nothing to say.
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
    int m_cutOff = 0; // runs the end of the last program run cut off
};
