/*
 * Builds one input of the sign-in form. The constructor sets the name, hint, leading icon and
 * minimum height, and applies a style sheet tinted with the theme's seed colour that changes on
 * focus and when disabled.
 */
#include "accounts/pc_login_field.h"

#include "ui/tavlo_theme.h"

PcLoginField::PcLoginField(const QString &objectName, const QString &hint, const QIcon &icon, QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(objectName);
    setPlaceholderText(hint);
    addAction(icon, QLineEdit::LeadingPosition);
    setMinimumHeight(46);
    const QColor navy = QColor::fromRgba(TavloTheme::kSeedColor);
    // 8226 is "•", the character that stands for each hidden password letter.
    setStyleSheet(QStringLiteral("QLineEdit { background: #F3F1EE; border: 1px solid transparent; border-radius: 12px;"
                                 " padding: 4px 12px; color: %1; lineedit-password-character: 8226; }"
                                 "QLineEdit:focus { border: 1px solid %1; background: #FFFFFF; }"
                                 "QLineEdit:disabled { color: #9A9A9A; }")
                      .arg(navy.name()));
    // Return moves focus to the next input in focus order, so the user can step through the form
    // from the keyboard.
    connect(this, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
}
