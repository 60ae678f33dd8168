#pragma once
// The program's button: a rounded box (radius 8) with its title centred. A greyed button still runs its
// action (screens that must refuse check their own inputs); a loading button shows a small spinner
// instead of the title and still takes taps.
#include "components/common/palette.h"

#include <QAbstractButton>
#include <QColor>
#include <functional>

class QTimer;

struct CommonButtonOptions {
    QColor background = palette::kAccent;
    QColor border;                               // none when invalid
    QColor titleColor = palette::kText;
    int width = 112;                             // <= 0: follow the layout
    int height = 42;
    bool grey = false;
    bool loading = false;
};

class CommonButton : public QAbstractButton {
    Q_OBJECT
public:
    using Options = CommonButtonOptions;

    explicit CommonButton(const QString& title, std::function<void()> onTap = {}, Options options = {},
                          QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void setGrey(bool grey);
    bool isGrey() const { return m_opt.grey; }
    void setLoading(bool loading);
    bool isLoading() const { return m_opt.loading; }
    const Options& options() const { return m_opt; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options m_opt;
    std::function<void()> m_onTap;
    QTimer* m_spin = nullptr;
    int m_angle = 0;
};
