#pragma once
// Drives the Task page and the new-task dialog as a user would: taps on the action bar, the kind
// chooser, the wallet pickers, the drop-downs, the inputs and "Save" / "Clear All".
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/selectors/wallet_address_view.h"
#include "components/task/task_category_view.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/task/task_form.h"
#include "pages/task_page.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

namespace tasktest {

// One form of each kind of the new-task dialog, with the picture file the screenshot tools give it.
struct PictureForm {
    const char* kind;
    const char* option;
    const char* file;
};
inline const QList<PictureForm>& pictureForms()
{
    static const QList<PictureForm> forms{
        {"EVM链合约交互", "ARB", "task_dialog_evm.png"},
        {"zksync交互", "syncswap swap", "task_dialog_zksync.png"},
        {"Layer Zero跨链", "", "task_dialog_layerzero.png"},
        {"Layerswap 跨链", "", "task_dialog_layerswap.png"},
        {"StarkNet交互", "DEX swap", "task_dialog_starknet.png"},
    };
    return forms;
}

inline void tap(QWidget* w)
{
    Q_ASSERT(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

inline TaskDialogFirstWidget* openCreate(TaskPage& page)
{
    tap(page.findChild<QWidget*>(QStringLiteral("taskCreate")));
    return page.dialog();
}

inline void chooseKind(TaskDialogFirstWidget* d, const QString& kind, const QString& option = QString())
{
    SelectedButton* b = d->kindChooser()->button(kind);
    tap(b);
    if (ChoicePopup* menu = b->menu())
        menu->pick(option);
}

inline void typeWallets(QWidget* form, const QString& range, const QString& picker = QStringLiteral("walletPicker"))
{
    auto* view = form->findChild<WalletAddressView*>(picker);
    Q_ASSERT(view);
    QLineEdit* field = view->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, range);
    QTest::keyClick(field, Qt::Key_Return);
}

inline void pick(QWidget* form, const QString& name, const QString& option)
{
    auto* b = form->findChild<SelectedButton2*>(name);
    Q_ASSERT(b);
    tap(b);
    if (ChoicePopup* menu = b->menu())
        menu->pick(option);
}

inline void type(QWidget* form, const QString& name, const QString& text)
{
    auto* in = form->findChild<CommonInput*>(name);
    Q_ASSERT(in);
    in->setFocus();
    in->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(in, Qt::Key_Backspace);
    } else if (text.toLatin1() != text.toUtf8()) { // not typed key by key: committed as an input method does
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(in, &commit);
    } else {
        QTest::keyClicks(in, text);
    }
}

inline QString inputText(QWidget* form, const QString& name)
{
    auto* in = form->findChild<CommonInput*>(name);
    return in ? in->text() : QStringLiteral("<none>");
}

inline void save(TaskDialogFirstWidget* d) { tap(d->findChild<CommonButton*>(QStringLiteral("taskSave"))); }
inline void clearAll(TaskDialogFirstWidget* d) { tap(d->findChild<CommonButton*>(QStringLiteral("taskClearAll"))); }

} // namespace tasktest
