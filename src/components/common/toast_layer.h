#pragma once
// Short notices over the whole window: centred, rounded black box, fade in and out in 250 ms, shown
// for 2.3 s. A new toast does not dismiss one still shown; toasts never take pointer input.
//
// Every toast is shown once, on top of what the user looks at: over the open modal dialog when there is
// one (a layer is added to that dialog on its first toast), else over the main window. Layers are
// made by the main window and by dialogs that want one from the start; they never listen themselves.
#include <QWidget>

class ToastLayer : public QWidget {
    Q_OBJECT
public:
    explicit ToastLayer(QWidget* parent);
    ~ToastLayer() override;

    // The layer a toast raised now is shown on (made on the dialog when it has none); null when no
    // window has a layer.
    static ToastLayer* current();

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
