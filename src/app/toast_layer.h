#pragma once
// Short notices over the whole window: centred, rounded black box, fade in and out in 250 ms, shown
// for 2.3 s. A new toast does not dismiss one still shown; toasts never take pointer input.
#include <QWidget>

class ToastLayer : public QWidget {
    Q_OBJECT
public:
    explicit ToastLayer(QWidget* parent);

    static constexpr int kShowMs = 2300;
    static constexpr int kFadeMs = 250;

    void showToast(const QString& text);
    // Texts of the toasts on screen, oldest first (tests).
    QStringList visibleTexts() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
};
