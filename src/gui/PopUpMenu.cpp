// SPDX-License-Identifier: GPL-3.0-or-later
#include "PopUpMenu.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Reports the ComboBox role, so a screen reader treats the menu as a pop-up whose value can be
// read.
class PopUpMenuAccessible : public QAccessibleWidget {
public:
    explicit PopUpMenuAccessible(PopUpMenu *menu)
        : QAccessibleWidget(menu, QAccessible::ComboBox)
    { }
    QString text(QAccessible::Text t) const override
    {
        const auto *menu = static_cast<const PopUpMenu *>(widget());
        // The name is the accessible name when one is set, otherwise the chosen item; the value is
        // always the chosen item.
        if (t == QAccessible::Name && !menu->accessibleName().isEmpty())
            return menu->accessibleName();
        if (t == QAccessible::Name || t == QAccessible::Value)
            return menu->currentText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *popUpMenuAccessible(const QString &className, QObject *object)
{
    // Answers only for PopUpMenu objects; a null result lets Qt build the usual interface for any
    // other widget.
    if (className == QLatin1String("PopUpMenu"))
        if (auto *menu = qobject_cast<PopUpMenu *>(object))
            return new PopUpMenuAccessible(menu);
    return nullptr;
}

} // namespace

PopUpMenu::PopUpMenu(QWidget *parent)
    : QComboBox(parent)
{
    // The static's initializer runs once, on the first PopUpMenu built, so the factory is
    // installed once however many menus exist.
    static const bool installed = [] {
        QAccessible::installFactory(popUpMenuAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    // The chosen item is the value that changes.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        QAccessibleValueChangeEvent changed(this, currentText());
        QAccessible::updateAccessibility(&changed);
    });
}
