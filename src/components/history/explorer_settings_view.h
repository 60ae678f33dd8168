#pragma once
// The Setting page's block-explorer section: one address per built-in chain, where the History view
// opens a transaction (address + "/tx/" + hash). A field is stored when it loses focus or Enter is
// pressed; an empty field restores the built-in address; an address that is not http(s) is refused.
#include <QMap>
#include <QWidget>

class CommonInput;

class ExplorerSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerSettingsView(const QStringList& chains, QWidget* parent = nullptr);

    CommonInput* field(const QString& chain) const { return m_fields.value(chain); }
    // Stores the field's text for chain (what leaving the field does).
    void commit(const QString& chain);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMap<QString, CommonInput*> m_fields;
};
