#pragma once
// The new-task dialog: choose the project kind and its option, fill in the kind's form, "Save" (the
// form checks and adds the rows) or "Clear All". Also edits one existing row. It is drawn as a layer
// over the whole window (a dark backdrop with a 1000 x 725 panel), so nothing behind it can be used
// while it is open; the close icon closes it without saving. From the keyboard: Tab goes round its own
// controls in reading order (the form's fields, then Clear All and Save), Escape closes it, and the
// keyboard goes back to where the dialog was opened from.
#include "provider/task_list_provider.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class ChoiceItem;
class ProviderContainer;
class QScrollArea;
class QVBoxLayout;
class TaskCategoryView;
class TaskFormBase;

class TaskDialogFirstWidget : public QWidget {
    Q_OBJECT
public:
    TaskDialogFirstWidget(ProviderContainer* ref, QStringList categories, std::optional<TaskItem> editorSender,
                          QWidget* parent = nullptr);

    // Opens the dialog over the window of `anchor` and returns it (deleted when closed).
    static TaskDialogFirstWidget* openOver(ProviderContainer* ref, QStringList categories,
                                           std::optional<TaskItem> editorSender, QWidget* anchor);

    QString chosenKind() const { return m_kind; }
    QString chosenOption() const { return m_option; }
    int formPosition() const { return m_position; }
    int selectedTab() const { return m_tab; }
    const std::optional<TaskItem>& editing() const { return m_editing; }
    TaskFormBase* form() const { return m_form; }
    TaskCategoryView* kindChooser() const { return m_chooser; }

    // The chooser's callbacks (a kind tapped, an option picked).
    void _onKind(const QString& kind);
    void _onOption(const QString& option);
    void _save();
    void _clearAll();
    void close();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void _init();
    // The parts of the dialog, built in reading order.
    QVBoxLayout* buildPanel(); // the panel and its scrolling column (returned)
    void addCloseIcon(QWidget* content, QVBoxLayout* col);
    void addCategoryItems(QWidget* content, QVBoxLayout* col);
    void addKindChooser(QWidget* content, QVBoxLayout* col);
    void addButtons(QVBoxLayout* outer);
    void coverParent(QWidget* parent);
    void showForm();
    // The controls Tab goes through, in reading order; the first one takes the focus when the dialog opens.
    QList<QWidget*> keyboardControls() const;
    void focusFirstControl();

    ProviderContainer* m_ref;
    QStringList m_categories;
    int m_tab = 0;
    QString m_kind;
    QString m_option;
    int m_position = 0;
    std::optional<TaskItem> m_editing;
    QWidget* m_panel;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_clear = nullptr;
    QWidget* m_saveButton = nullptr;
    QPointer<QWidget> m_returnFocus;
    bool m_closing = false;
    QVBoxLayout* m_formSlot;
    TaskCategoryView* m_chooser;
    TaskFormBase* m_form = nullptr;
    QList<ChoiceItem*> m_items;
};
