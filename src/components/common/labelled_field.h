#pragma once
// A form field under its caption: the caption (with a help icon when there is help) above the field.
// Assistive tools name the field by its caption and describe it by the help text; a composite field
// (a picker with a text field inside) gives its inner text field the same name.
#include <QString>

class QWidget;

struct LabelledFieldLook {
    int captionGap = 10; // between the caption row and the field
    int helpGap = 6;     // between the caption and its help icon
    int helpWidth = 320; // width of the help's tip box
};

// Returns the box holding caption and field; the field is moved into it. No field: the caption row alone.
QWidget* labelledField(QWidget* parent, const QString& caption, const QString& help, QWidget* field,
                       const LabelledFieldLook& look = {});
